#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "pkg/postgres/postgres.h"
#include "pkg/result/result.h"
#include "pkg/sql/sql.h"
#include "pkg/sqlite/sqlite.h"

// The database the manager talks to, whichever engine holds it. The engines' pools already
// agree on statements, rows, errors and the trace; this is where a caller stops caring which of
// the two it has. Statements are written once, with "?" placeholders and identifiers between
// grave accents, and serve both engines as they are.
namespace pixvale::db {

enum class EngineKind { kSQLite, kPostgreSQL };

// When a transaction takes its write lock: at its first write, or at once (for a transaction
// that reads before it writes and must not lose a race to another writer meanwhile). On
// PostgreSQL, whose rows are locked one by one, the immediate ones take one advisory lock of the
// database and so run one at a time.
enum class Locking { kDeferred, kImmediate };

// The keys of the advisory locks taken on a PostgreSQL database, kept together to stay apart:
// the one around migration and bootstrap, and the one of immediate transactions.
inline constexpr std::int64_t kSchemaLockKey = 1886943350;
inline constexpr std::int64_t kWriterLockKey = 1886943351;

class Engine {
 public:
  // Implicit: an engine's pool is the engine.
  Engine(std::shared_ptr<sqlite::Database> database);
  Engine(std::shared_ptr<postgres::Database> database);

  EngineKind kind() const;
  // The SQLite pool, or null on another engine: for what only that engine has (its file).
  sqlite::Database* sqlite() const;

  class Lease;
  result::Result<Lease> Acquire(std::source_location where = std::source_location::current());

  // One statement on a connection of the pool, as Lease's members of the same names.
  result::Result<std::int64_t> Exec(std::string_view sql, std::span<const sql::Param> params,
                                    std::source_location where);
  result::Result<std::vector<sql::Row>> Query(std::string_view sql,
                                              std::span<const sql::Param> params,
                                              std::source_location where, std::size_t max_rows = 0);
  result::Result<sql::Row> QueryRow(std::string_view sql, std::span<const sql::Param> params,
                                    std::source_location where);
  // As QueryRow, but kWouldWait (untraced) instead of any wait for a connection or a lock.
  result::Result<sql::Row> QueryRowWithoutWaiting(std::string_view sql,
                                                  std::span<const sql::Param> params,
                                                  std::source_location where);

  // Whether the database answers a trivial read within `budget`.
  result::Status Ping(std::chrono::milliseconds budget);

 private:
  std::variant<std::shared_ptr<sqlite::Database>, std::shared_ptr<postgres::Database>> database_;
};

// A connection for the caller alone; the engines' errors and trace as they give them.
class Engine::Lease {
 public:
  explicit Lease(sqlite::Database::Lease lease) : lease_(std::move(lease)) {}
  explicit Lease(postgres::Database::Lease lease) : lease_(std::move(lease)) {}

  EngineKind kind() const;

  result::Result<std::int64_t> Exec(std::string_view sql, std::span<const sql::Param> params,
                                    std::source_location where);
  result::Result<std::vector<sql::Row>> Query(std::string_view sql,
                                              std::span<const sql::Param> params,
                                              std::source_location where, std::size_t max_rows = 0);
  result::Result<sql::Row> QueryRow(std::string_view sql, std::span<const sql::Param> params,
                                    std::source_location where);

 private:
  friend class Transaction;

  std::variant<sqlite::Database::Lease, postgres::Database::Lease> lease_;
};

// A transaction on a lease: begun at construction, rolled back at destruction unless committed.
class Transaction {
 public:
  static result::Result<Transaction> Begin(Engine::Lease& lease, std::source_location where,
                                           Locking locking = Locking::kDeferred);

  result::Status Commit();

 private:
  explicit Transaction(sqlite::Transaction tx) : tx_(std::move(tx)) {}
  explicit Transaction(postgres::Transaction tx) : tx_(std::move(tx)) {}

  std::variant<sqlite::Transaction, postgres::Transaction> tx_;
};

}  // namespace pixvale::db
