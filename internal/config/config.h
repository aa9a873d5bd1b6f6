#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "internal/config/account.h"
#include "internal/config/database_type.h"
#include "internal/config/edge.h"
#include "internal/config/env_lookup.h"
#include "internal/config/ldap.h"
#include "internal/config/oidc_settings.h"

namespace pixvale::config {

// Settings read once from the environment at start-up, then only read.
struct Config {
  // DATABASE_TYPE; nullopt for a name of no supported engine, which opening the database
  // refuses.
  std::optional<DatabaseType> DBType;
  std::string DBName;
  std::string DBPassword;
  // Where and as whom to reach a PostgreSQL server; DBHost may be a Unix socket's directory, and
  // DBHost and DBPort comma-separated lists (see database_servers.h).
  std::string DBHost;
  std::string DBPort;
  std::string DBUser;
  // DATABASE_SSLMODE and DATABASE_SSLROOTCERT as given; empty when unset (see database_tls.h).
  std::string DBSSLMode;
  std::string DBSSLRootCert;
  // DATABASE_STATEMENT_TIMEOUT and DATABASE_QUERY_DEADLINE as given; empty for the defaults
  // (see database_timeouts.h).
  std::string DBStatementTimeout;
  std::string DBQueryDeadline;
  // DATABASE_POOLER: empty, or "transaction" for PgBouncer in transaction mode (see
  // database_servers.h).
  std::string DBPooler;
  std::string DataPath;
  std::string ConfigPath;
  std::string JWTSecret;
  std::string ListenPort;
  std::string AdminPassword;
  // "host:port" of the health and metrics listener; empty (the default) for none.
  std::string OpsListen;
  // HEAD_MEMORY_LIMIT as given; empty for the default (see head_memory.h).
  std::string HeadMemoryLimit;
  AccountSettings Account;
  // Proxies, cookies and the login throttle; see edge.h. Filled by Load, not by Read.
  EdgeConfig Edge;
  // The directory that "LDAP" accounts log in against, when LDAP_URL names one.
  std::optional<LdapConfig> Ldap;
  // Single sign-on; filled by ReadWithSecretFiles.
  OidcConfig Oidc;
};

// Fills every field from `lookup`, a default where the variable is absent. Never fails.
Config Read(const EnvLookup& lookup);

// A JWT_SECRET shorter than this can be found from one token by trying: a warning says so.
inline constexpr std::size_t kMinJWTSecretBytes = 32;

// One warning entry when the settings work but are weak: a non-empty JWT_SECRET shorter than
// kMinJWTSecretBytes.
void WarnIfWeak(const Config& config);

// Read() on the process environment, secrets from the files their `_FILE` variables name (see
// ReadWithSecretFiles) and ReadEdge. An empty or absent JWT_SECRET, a secret file problem or a
// value that an edge variable does not take is a fatal entry; then WarnIfWeak().
Config Load();

}  // namespace pixvale::config
