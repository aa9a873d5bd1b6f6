/*
 * Builds the start-up configuration in stages. Read mostly copies looked-up text or defaults into
 * fields and leaves judging them to later parsers, while Load works on the process environment and
 * stops at the first stage that reports an error. Load dereferences each result right after its
 * check, so it counts on log::Fatal not returning.
 */
#include "internal/config/config.h"

#include <cstdlib>

#include "internal/config/head_memory.h"
#include "internal/config/secret_files.h"
#include "pkg/log/log.h"

namespace pixvale::config {
namespace {

// Only an absent variable takes the fallback: one set to the empty string stays empty, so an empty
// LISTEN_PORT gives "" and not "8484".
std::string ValueOr(const EnvLookup& lookup, const char* name, const char* fallback) {
  std::optional<std::string> value = lookup(name);
  return value ? *std::move(value) : std::string(fallback);
}

}  // namespace

Config Read(const EnvLookup& lookup) {
  Config config;
  config.DBType = ParseDatabaseType(ValueOr(lookup, "DATABASE_TYPE", "SQLite"));
  config.DBName = ValueOr(lookup, "DATABASE_NAME", "pixvale");
  config.DBPassword = ValueOr(lookup, "DATABASE_PASSWORD", "");
  config.DBHost = ValueOr(lookup, "DATABASE_HOST", "localhost");
  config.DBPort = ValueOr(lookup, "DATABASE_PORT", "5432");
  config.DBUser = ValueOr(lookup, "DATABASE_USER", "pixvale");
  config.DBSSLMode = ValueOr(lookup, "DATABASE_SSLMODE", "");
  config.DBSSLRootCert = ValueOr(lookup, "DATABASE_SSLROOTCERT", "");
  config.DBStatementTimeout = ValueOr(lookup, "DATABASE_STATEMENT_TIMEOUT", "");
  config.DBQueryDeadline = ValueOr(lookup, "DATABASE_QUERY_DEADLINE", "");
  config.DBPooler = ValueOr(lookup, "DATABASE_POOLER", "");
  config.DataPath = ValueOr(lookup, "DATA_PATH", "/data");
  config.ConfigPath = ValueOr(lookup, "CONFIG_PATH", "/config");
  config.JWTSecret = ValueOr(lookup, "JWT_SECRET", "");
  config.ListenPort = ValueOr(lookup, "LISTEN_PORT", "8484");
  config.AdminPassword = ValueOr(lookup, "ADMIN_PASSWORD", "");
  config.OpsListen = ValueOr(lookup, "OPS_LISTEN", "");
  config.HeadMemoryLimit = ValueOr(lookup, "HEAD_MEMORY_LIMIT", "");
  config.Account = ReadAccountSettings(lookup);
  return config;
}

void WarnIfWeak(const Config& config) {
  // An empty secret is left to the fatal check in Load; 31 bytes give the warning, 32 do not.
  if (!config.JWTSecret.empty() && config.JWTSecret.size() < kMinJWTSecretBytes) {
    log::Warning("JWT_SECRET is shorter than ", kMinJWTSecretBytes,
                 " bytes: whoever holds one access token can find it by trying; set a long "
                 "random secret (head -c 32 /dev/urandom | base64)");
  }
}

Config Load() {
  const EnvLookup environment = [](const char* name) -> std::optional<std::string> {
    // The text is copied out at once, because a later change of the environment may invalidate the
    // pointer.
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): start-up
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  result::Result<Config> config = ReadWithSecretFiles(environment, ReadSecretFileAt);
  if (!config) log::Fatal(config.error());
  // Checked after the secret files are read, so that a secret given through a file counts as set.
  if (config->JWTSecret.empty()) log::Fatal("JWT_SECRET must be set to a non-empty secret");
  // Called here for its error alone: the parsed limit is dropped and the field keeps its text.
  if (result::Result<std::size_t> limit = HeadMemoryLimit(*config); !limit) {
    log::Fatal(limit.error());
  }
  result::Result<EdgeConfig> edge = ReadEdge(environment);
  if (!edge) log::Fatal(edge.error());
  config->Edge = *std::move(edge);
  WarnIfWeak(*config);
  return *std::move(config);
}

}  // namespace pixvale::config
