#include "internal/config/secret_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "internal/config/read_ldap.h"

namespace pixvale::config {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

result::Status ReadSecretFile(const EnvLookup& lookup, const FileReader& read_file,
                              const char* name, std::string& field) {
  const std::string file_variable = std::string(name) + "_FILE";
  std::optional<std::string> path = lookup(file_variable.c_str());
  if (!path) return result::Ok();
  if (lookup(name)) {
    return result::Error{result::Errc::kInvalidArgument,
                         std::string(name) + " and " + file_variable + " are both set; set one"};
  }
  result::Result<std::string> content = read_file(*path);
  if (!content) {
    return result::Error{
        content.error().code,
        file_variable + " names a file that cannot be read: " + content.error().message};
  }
  field = *std::move(content);
  // Files written by editors and `echo` end in a line feed that is no part of the secret.
  if (!field.empty() && field.back() == '\n') field.pop_back();
  return result::Ok();
}

result::Result<std::string> ReadWholeFile(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return result::Error{result::Errc::kUnavailable, std::strerror(errno)};
  std::string content;
  char chunk[4096];
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    content.append(chunk, got);
    if (got < sizeof chunk) break;
  }
  if (std::ferror(file.get()))
    return result::Error{result::Errc::kUnavailable, std::strerror(errno)};
  return content;
}

result::Result<Config> ReadWithSecretFiles(const EnvLookup& lookup, const FileReader& read_file) {
  Config config = Read(lookup);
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
  return config;
}

}  // namespace pixvale::config
