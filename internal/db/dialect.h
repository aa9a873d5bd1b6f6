#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/database_type.h"
#include "internal/db/schema.h"
#include "internal/models/time.h"
#include "pkg/result/result.h"
#include "pkg/sql/lease.h"
#include "pkg/sql/pool.h"
#include "pkg/sql/sql.h"

namespace pixvale::postgres {
class Database;
}
namespace pixvale::sqlite {
class Database;
}

// Everything in which the engines differ, one implementation per engine (dialect_*.cc), chosen
// once with the engine's pool (engine.h). Statements are otherwise written once, with "?"
// placeholders and identifiers between grave accents, and serve every engine as they are.
// Adding an engine is one more implementation, one more DatabaseType and its pool.
namespace pixvale::db {

class Dialect {
 public:
  virtual ~Dialect() = default;

  virtual config::DatabaseType type() const = 0;

  // ---- Declarations and values ----
  // The column type of a schema type.
  virtual std::string_view DeclaredType(schema::Type type) const = 0;
  // A column default (a plain word) as the engine reads it as text.
  virtual std::string QuotedDefault(std::string_view text) const = 0;
  // The instant as a time column keeps it (its precision).
  virtual models::Time Kept(models::Time time) const = 0;
  // A time column's text as read back, in the zone in which it was written.
  virtual models::Time ReadTime(std::string_view text) const = 0;

  // ---- The catalogue, for the migration ----
  virtual result::Result<bool> HasTable(sql::Lease& lease, std::string_view table) const = 0;
  virtual result::Result<bool> HasIndex(sql::Lease& lease, std::string_view table,
                                        std::string_view index) const = 0;
  // The names of the table's columns, one per row; bound to the table's name.
  virtual std::string_view ColumnsQuery() const = 0;
  // The first of the table's foreign-key constraints that the stored table lacks; nullopt
  // when it has them all.
  virtual result::Result<std::optional<std::string_view>> MissingForeignKey(
      sql::Lease& lease, const schema::Table& table) const = 0;

  // ---- Locks ----
  // Runs `body` while no other process does the same on the database (see migrate.h). The
  // error when the lock cannot be had; `body` has not run then.
  virtual result::Status UnderSchemaLock(const std::function<void()>& body) const = 0;
  // Begins a transaction on `lease`; an immediate one holds the write lock from its start, so
  // that such transactions run one at a time.
  virtual result::Result<sql::Transaction> Begin(sql::Lease& lease, std::source_location where,
                                                 sql::Locking locking) const = 0;

  // ---- Reads of the server's health and of the refresh path ----
  // Whether the database answers a trivial read within `budget` (see DBManager::Ping).
  virtual result::Status Ping(std::chrono::milliseconds budget) const = 0;
  // As QueryRow, but kWouldWait (untraced) instead of any wait for a connection or a lock; an
  // engine that cannot read without waiting answers every one so.
  virtual result::Result<sql::Row> QueryRowWithoutWaiting(std::string_view sql,
                                                          std::span<const sql::Param> params,
                                                          std::source_location where) const = 0;

  // ---- The operator's checks and copies ----
  // The problems the engine's own checks find (integrity, foreign keys), before the owner
  // links that every engine checks alike; empty for an engine that keeps itself sound.
  virtual result::Result<std::vector<std::string>> EngineProblems() const = 0;
  // A consistent copy of the database in `file`; kInvalidArgument where the engine's own tools
  // copy it.
  virtual result::Status Backup(const std::string& file, bool replace) const = 0;
};

std::unique_ptr<Dialect> NewSQLiteDialect(sqlite::Database& database);
std::unique_ptr<Dialect> NewPostgresDialect(postgres::Database& database);

// The keys of the advisory locks taken on a PostgreSQL database, kept together to stay apart:
// the one around migration and bootstrap, and the one of immediate transactions.
inline constexpr std::int64_t kSchemaLockKey = 1886943350;
inline constexpr std::int64_t kWriterLockKey = 1886943351;

}  // namespace pixvale::db
