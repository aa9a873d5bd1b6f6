/*
 * Fills the secrets of the configuration from files named by `_FILE` variables.
 * ReadWithSecretFiles starts from the plain variables and lets ReadSecretFile overwrite single
 * fields; the LDAP and OIDC readers get the same lookup and file reader. ReadSecretFileAt is the
 * reader for real files, and tests can pass another. The first error ends the read, so no
 * half-filled Config is returned.
 */
#include "internal/config/secret_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "internal/config/oidc.h"
#include "internal/config/read_ldap.h"
#include "pkg/log/log.h"

namespace pixvale::config {
namespace {

result::Error Unreadable(std::string reason) {
  return result::Error{result::Errc::kUnavailable, std::move(reason)};
}

// Closes the descriptor on each return path of ReadSecretFileAt. Copying is deleted because two
// owners would close the same number twice.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

result::Status ReadSecretFile(const EnvLookup& lookup, const FileReader& read_file,
                              const char* name, std::string& field) {
  const std::string file_variable = std::string(name) + "_FILE";
  std::optional<std::string> path = lookup(file_variable.c_str());
  if (!path) return result::Ok();
  // Presence counts, not content: a variable set to the empty string still conflicts with its
  // `_FILE` form. The check comes before the file is read.
  if (lookup(name)) {
    return result::Error{result::Errc::kInvalidArgument,
                         std::string(name) + " and " + file_variable + " are both set; set one"};
  }
  result::Result<SecretFileContent> content = read_file(*path);
  if (!content) {
    // The reader's own error code is passed on; only the message gains the variable's name.
    return result::Error{
        content.error().code,
        file_variable + " names a file that cannot be read: " + content.error().message};
  }
  if (content->readable_by_others) {
    log::Warning(file_variable,
                 " names a file that its group or others may read: allow only its owner "
                 "(chmod 0600)");
  }
  field = std::move(content->bytes);
  // Files written by editors and `echo` end in a line feed that is no part of the secret, and
  // those written on Windows in CR LF.
  if (!field.empty() && field.back() == '\n') {
    field.pop_back();
    if (!field.empty() && field.back() == '\r') field.pop_back();
  }
  return result::Ok();
}

result::Result<SecretFileContent> ReadSecretFileAt(const std::string& path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Unreadable(std::strerror(errno));
  const FdCloser closer(fd);
  struct stat status{};
  // Asks about the open descriptor, not the path, so the file that is checked is the one that is
  // read even if the path is replaced meanwhile.
  if (::fstat(fd, &status) != 0) return Unreadable(std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return Unreadable("not a regular file");
  const std::string too_large = "larger than " + std::to_string(kMaxSecretFileBytes) + " bytes";
  if (static_cast<std::size_t>(status.st_size) > kMaxSecretFileBytes) return Unreadable(too_large);
  SecretFileContent content;
  content.readable_by_others = (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
  // One byte more than allowed tells a file that grew since fstat() from one that did not.
  content.bytes.resize(kMaxSecretFileBytes + 1);
  std::size_t got = 0;
  // read() may return fewer bytes than asked for, so it is repeated until the end of the file or a
  // full buffer. A full buffer means 65537 bytes, one too many.
  while (got < content.bytes.size()) {
    const ssize_t n = ::read(fd, content.bytes.data() + got, content.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unreadable(std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxSecretFileBytes) return Unreadable(too_large);
  content.bytes.resize(got);
  return content;
}

result::Result<Config> ReadWithSecretFiles(const EnvLookup& lookup, const FileReader& read_file) {
  Config config = Read(lookup);
  // The fields are references into config, so the loop below writes straight into the result.
  const struct {
    const char* name;
    std::string& field;
  } secrets[] = {{"JWT_SECRET", config.JWTSecret},
                 {"ADMIN_PASSWORD", config.AdminPassword},
                 {"DATABASE_PASSWORD", config.DBPassword}};
  for (const auto& secret : secrets) {
    if (result::Status applied = ReadSecretFile(lookup, read_file, secret.name, secret.field);
        !applied) {
      return applied.error();
    }
  }
  result::Result<std::optional<LdapConfig>> ldap = ReadLdap(lookup, read_file);
  if (!ldap) return ldap.error();
  config.Ldap = *std::move(ldap);
  result::Result<OidcConfig> oidc = ReadOidc(lookup, read_file);
  if (!oidc) return oidc.error();
  config.Oidc = *std::move(oidc);
  return config;
}

}  // namespace pixvale::config
