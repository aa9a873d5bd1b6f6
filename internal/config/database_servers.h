#pragma once

// The PostgreSQL servers DATABASE_HOST and DATABASE_PORT name, and how DATABASE_POOLER says
// they are reached.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/result/result.h"

namespace pixvale::config {

// One server, or several (a primary and its standbys) to try in order for the writable one.
struct DatabaseServers {
  std::vector<std::string> hosts;  // host names, addresses or Unix socket directories
  std::vector<int> ports;          // one for every host, or one for each
};

// Comma-separated lists, as libpq's `host` and `port` take them; spaces around an entry are
// dropped. kInvalidArgument for an empty entry, a port that is no number from 1 to 65535, or a
// port list of another length than one or the hosts'.
result::Result<DatabaseServers> ParseDatabaseServers(std::string_view hosts,
                                                     std::string_view ports);

// What stands between the server and PostgreSQL.
enum class DatabasePooler {
  kNone,         // sessions of the server's own
  kTransaction,  // PgBouncer in transaction mode: a session lasts one transaction
};

// DATABASE_POOLER: absent or empty for kNone, "transaction"; nullopt for any other text.
std::optional<DatabasePooler> ParseDatabasePooler(std::string_view text);

}  // namespace pixvale::config
