/*
 * Turns the configuration into PostgreSQL connection settings, describes them for messages and
 * waits for a server that is not up yet. PostgresSettings opens no connection and stops at the
 * first setting it cannot use; AwaitServer works on a database object already built from such
 * settings.
 */
#include "internal/db/connect.h"

#include <source_location>
#include <thread>

#include "internal/config/database_servers.h"
#include "internal/config/database_timeouts.h"
#include "internal/config/database_tls.h"
#include "pkg/log/log.h"

namespace pixvale::db {
namespace {

// Puts a comma before every item but the first: hosts "a" and "b" give "a,b", one host gives just
// its name, and an empty list gives an empty string.
template <typename Item, typename Text>
std::string Joined(const std::vector<Item>& items, Text text) {
  std::string joined;
  for (const Item& item : items) {
    if (!joined.empty()) joined += ',';
    joined += text(item);
  }
  return joined;
}

}  // namespace

result::Result<postgres::ConnectionSettings> PostgresSettings(const config::Config& config) {
  result::Result<config::DatabaseServers> servers =
      config::ParseDatabaseServers(config.DBHost, config.DBPort);
  if (!servers) return servers.error();
  const std::optional<config::DatabasePooler> pooler = config::ParseDatabasePooler(config.DBPooler);
  // An unrecognised pooler is refused here, so that a mistyped value does not pass as a connection
  // without one.
  if (!pooler) {
    return result::Error{result::Errc::kInvalidArgument,
                         "DATABASE_POOLER \"" + config.DBPooler + "\" is not \"transaction\""};
  }
  postgres::ConnectionSettings settings;
  settings.host = Joined(servers->hosts, [](const std::string& host) { return host; });
  settings.port = Joined(servers->ports, [](int port) { return std::to_string(port); });
  settings.user = config.DBUser;
  settings.database = config.DBName;
  settings.password = config.DBPassword;
  result::Result<std::string> sslmode = config::DatabaseSSLMode(config);
  if (!sslmode) return sslmode.error();
  settings.sslmode = *std::move(sslmode);
  settings.sslrootcert = config.DBSSLRootCert;
  result::Result<std::chrono::milliseconds> statement_timeout =
      config::DatabaseStatementTimeout(config);
  if (!statement_timeout) return statement_timeout.error();
  settings.statement_timeout = *statement_timeout;
  result::Result<std::chrono::milliseconds> query_deadline = config::DatabaseQueryDeadline(config);
  if (!query_deadline) return query_deadline.error();
  settings.query_deadline = *query_deadline;
  settings.transaction_pooler = *pooler == config::DatabasePooler::kTransaction;
  return settings;
}

std::string Describe(const postgres::ConnectionSettings& settings) {
  return "host \"" + settings.host + "\", port " + settings.port + ", user \"" + settings.user +
         "\", database \"" + settings.database + "\"";
}

result::Status AwaitServer(postgres::Database& database, std::chrono::milliseconds budget,
                           std::chrono::milliseconds pause) {
  // The steady clock keeps the budget unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (int attempt = 1;; ++attempt) {
    result::Result<sql::Lease> lease = database.Acquire(std::source_location::current());
    if (lease) return result::Ok();
    // Only an unreachable server is worth another attempt; waiting would not cure other errors, so
    // they return at once.
    if (lease.error().code != result::Errc::kUnavailable) return lease.error();
    // Gives up when the next attempt could not start before the deadline. With a budget of 30000
    // ms, a pause of 1000 ms and attempts that fail at once, the last one comes after about 29 s.
    // Even a zero budget allows one attempt, and the time an attempt itself takes is not cut short
    // here.
    if (std::chrono::steady_clock::now() + pause >= deadline) return lease.error();
    log::Warning("[db] PostgreSQL cannot be reached yet (", Describe(database.settings()),
                 "), attempt ", attempt, ": ", lease.error().message);
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace pixvale::db
