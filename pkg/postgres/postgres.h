#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/result/result.h"
#include "pkg/sql/on_lease.h"
#include "pkg/sql/sql.h"
#include "pkg/sql/trace.h"

namespace pixvale::postgres {

using sql::Int;
using sql::kRecordNotFound;
using sql::Null;
using sql::Param;
using sql::Row;
using sql::SecretText;
using sql::SetTraceFdForTest;
using sql::Text;
using sql::TraceNote;
using sql::Value;

// Where and as whom to connect. The password goes to the server only: nothing here writes it.
struct ConnectionSettings {
  std::string host = "localhost";  // a host name, or the directory of the server's Unix socket
  int port = 5432;
  std::string user;
  std::string database;
  std::string password;
  // libpq's sslmode and sslrootcert; empty for libpq's defaults.
  std::string sslmode;
  std::string sslrootcert;
};

class Connection;

// A small pool of connections to one database, opened on first use. Every session runs with
// TimeZone UTC and DateStyle ISO, so times read back in one form. Statements are written with
// "?" placeholders (see statement_text.h) and each connection prepares each text once. At most
// kMaxIdle connections are kept between uses; the callers' own bound (the worker pool) bounds
// how many are open at once. Thread-safe: a connection serves one caller at a time.
class Database : public sql::LeasedStatements<Database> {
 public:
  static constexpr std::size_t kMaxIdle = 16;

  // Nothing is contacted here.
  static std::shared_ptr<Database> Open(ConnectionSettings settings);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // A connection for the caller alone until the Lease ends. A new connection that fails is
  // written to the trace as a note and comes back as kUnauthenticated when the server answers
  // but refuses it (credentials, role or database), kUnavailable when no server answers yet,
  // kInternal when libpq cannot be loaded (see libpq.h).
  class Lease;
  result::Result<Lease> Acquire(std::source_location where = std::source_location::current());

  // Exec, Query and QueryRow (sql::LeasedStatements): one statement on a connection of the
  // pool, as Lease's members of the same names.

  const ConnectionSettings& settings() const { return settings_; }

  // Returns a connection to the idle set, or closes it if it was lost; used by Lease.
  void Release(std::unique_ptr<Connection> connection);

 private:
  explicit Database(ConnectionSettings settings);

  ConnectionSettings settings_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// Statement execution on one leased connection. Errors come back with the server's message;
// the code is kAlreadyExists for a unique or primary-key conflict, kInvalidArgument for another
// constraint, kUnavailable when the connection is lost (it is then closed, and the idle ones with
// it: the next Acquire connects anew) or the server asks to retry, kInternal otherwise. Failed and
// slow statements are written to the statement trace with `where` as their source location.
class Database::Lease {
 public:
  Lease(Database* owner, std::unique_ptr<Connection> connection);
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&&) = delete;
  ~Lease();

  // Runs a statement and returns the number of rows it changed.
  result::Result<std::int64_t> Exec(std::string_view sql, std::span<const Param> params,
                                    std::source_location where);
  // Runs a query and returns up to `max_rows` rows (0: all).
  result::Result<std::vector<Row>> Query(std::string_view sql, std::span<const Param> params,
                                         std::source_location where, std::size_t max_rows = 0);
  // The first row, or kNotFound "record not found" (traced as a statement error).
  result::Result<Row> QueryRow(std::string_view sql, std::span<const Param> params,
                               std::source_location where);

  // Transaction control. A COMMIT that the server turns into a rollback (the transaction had
  // failed) is an error.
  result::Status Begin(std::source_location where);
  result::Status Commit(std::source_location where);
  // Rolls back if a transaction is open; failures are traced and otherwise dropped.
  void Rollback(std::source_location where);

  // How many distinct statement texts this connection holds prepared.
  std::size_t PreparedStatements() const;

 private:
  Database* owner_;
  std::unique_ptr<Connection> connection_;
};

// A transaction on a lease: Begin at construction, rolled back at destruction unless committed.
class Transaction {
 public:
  static result::Result<Transaction> Begin(Database::Lease& lease, std::source_location where);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  result::Status Commit();

 private:
  Transaction(Database::Lease* lease, std::source_location where) : lease_(lease), where_(where) {}

  Database::Lease* lease_;
  std::source_location where_;
  bool open_ = true;
};

}  // namespace pixvale::postgres
