#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "pkg/sql/lease.h"
#include "pkg/sql/pool.h"
#include "pkg/sql/sql.h"

namespace pixvale::postgres {

// Where and as whom to connect. The password goes to the server only: nothing here writes it.
struct ConnectionSettings {
  // A host name or the directory of the server's Unix socket; or several, comma-separated (a
  // primary and its standbys), tried in order for the one that takes writes.
  std::string host = "localhost";
  // One port for every host, or a comma-separated list with one for each.
  std::string port = "5432";
  std::string user;
  std::string database;
  std::string password;
  // libpq's sslmode and sslrootcert; empty for libpq's defaults.
  std::string sslmode;
  std::string sslrootcert;
  // The sessions are a pooler's in transaction mode (PgBouncer's), each lent for one
  // transaction: nothing is set at their start or prepared under a name, and each statement
  // outside a transaction runs in one of its own, which sets the time zone and date style.
  bool transaction_pooler = false;
  // The server's own bound on each statement (its statement_timeout).
  std::chrono::milliseconds statement_timeout{30000};
  // How long a statement's answer is awaited here; then the statement is cancelled and the
  // session dropped. This bounds the wait for a server that stopped and cannot time out itself.
  std::chrono::milliseconds query_deadline{10000};
};

// A small pool of sessions with one database, opened on first use. Every session runs with
// TimeZone UTC and DateStyle ISO, so times read back in one form. Statements are written with
// "?" placeholders and identifiers between grave accents (see internal/statement_text.h), and
// each session prepares each text once. Thread-safe.
// A new session that fails comes back as kUnauthenticated when the server answers but refuses
// it (credentials, role or database), kUnavailable when no server answers yet, kInternal when
// libpq cannot be loaded. Statement errors come back with the server's message; the code is
// kAlreadyExists for a unique or primary-key conflict, kInvalidArgument for another constraint,
// kUnavailable when the session is lost (it is then closed, and the idle ones with it: the next
// Acquire connects anew) or the server asks to retry, kInternal otherwise. A COMMIT that the
// server turns into a rollback (the transaction had failed) is an error.
class Database : public sql::Pool {
 public:
  static constexpr std::size_t kMaxIdle = 16;

  // Nothing is contacted here.
  static std::shared_ptr<Database> Open(ConnectionSettings settings);

  const ConnectionSettings& settings() const { return settings_; }

  // As QueryRow, but within `budget` in all, a new session included: at its end the statement
  // is cancelled and the session dropped (kUnavailable). For health checks.
  result::Result<sql::Row> QueryRowWithin(
      std::string_view sql, std::chrono::milliseconds budget,
      std::source_location where = std::source_location::current());

 private:
  explicit Database(ConnectionSettings settings);

  ConnectionSettings settings_;
};

}  // namespace pixvale::postgres
