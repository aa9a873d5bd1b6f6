#include "cmd/pixvale-admin/environment.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "internal/config/read_ldap.h"
#include "internal/config/secret_files.h"
#include "pkg/envfile/envfile.h"

namespace pixvale::admin {

namespace {

// The installed service's environment file, so that the operator's commands see its database.
constexpr const char* kServiceEnvFile = PIXVALE_ADMIN_ENV_FILE;

// The process environment, overridden by the file of --env-file (or the service's).
result::Result<config::EnvLookup> Environment(const cli::Context& context) {
  std::map<std::string, std::string, std::less<>> from_file;
  std::optional<std::string> path = context.String("env-file");
  if (!path && *kServiceEnvFile != '\0') path = kServiceEnvFile;
  if (path) {
    result::Result<std::vector<envfile::Assignment>> read = envfile::Read(*path);
    if (!read) return read.error();
    for (auto& [key, value] : *read) from_file.insert_or_assign(key, std::move(value));
  }
  return config::EnvLookup(
      [from_file = std::move(from_file)](const char* name) -> std::optional<std::string> {
        if (auto it = from_file.find(name); it != from_file.end()) return it->second;
        const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      });
}

}  // namespace

result::Result<config::Config> ReadConfiguration(const cli::Context& context) {
  result::Result<config::EnvLookup> environment = Environment(context);
  if (!environment) return environment.error();
  const config::EnvLookup& lookup = *environment;
  config::Config config = config::Read(lookup);
  // Only the database's secret: the token and first-account secrets are none of the tool's
  // business, and their files may be readable by the service alone.
  if (result::Status read_secret = config::ReadSecretFile(lookup, config::ReadSecretFileAt,
                                                          "DATABASE_PASSWORD", config.DBPassword);
      !read_secret) {
    return read_secret.error();
  }
  return config;
}

result::Result<config::LdapConfig> ReadLdapConfiguration(const cli::Context& context) {
  result::Result<config::EnvLookup> environment = Environment(context);
  if (!environment) return environment.error();
  result::Result<std::optional<config::LdapConfig>> ldap =
      config::ReadLdap(*environment, config::ReadSecretFileAt);
  if (!ldap) return ldap.error();
  if (!*ldap) {
    return result::Error{result::Errc::kInvalidArgument,
                         "LDAP_URL is not set: no directory to search"};
  }
  return **std::move(ldap);
}

result::Result<std::shared_ptr<db::AdminDatabase>> OpenDatabase(const cli::Context& context) {
  result::Result<config::Config> config = ReadConfiguration(context);
  if (!config) return config.error();
  return db::AdminDatabase::Attach(*config);
}

}  // namespace pixvale::admin
