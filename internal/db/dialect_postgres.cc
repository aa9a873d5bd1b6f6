#include <string>
#include <utility>

#include "internal/db/dialect.h"
#include "internal/db/stored_time.h"
#include "pkg/postgres/postgres.h"

namespace pixvale::db {
namespace {

result::Result<bool> Counted(sql::Lease& lease, std::string_view sql,
                             const std::vector<sql::Param>& params) {
  result::Result<std::vector<sql::Row>> rows =
      lease.Query(sql, params, std::source_location::current());
  if (!rows) return rows.error();
  return !rows->empty() && rows->front().Int(0) > 0;
}

std::vector<sql::Param> Texts(std::initializer_list<std::string_view> texts) {
  std::vector<sql::Param> params;
  for (std::string_view text : texts) params.push_back(sql::Text(std::string(text)));
  return params;
}

// Takes the advisory lock `key` until the end of the lease's transaction (or of its session,
// should the process end first).
result::Status AdvisoryLock(sql::Lease& lease, std::int64_t key,
                            const std::source_location& where) {
  const sql::Param param = sql::Int(key);
  result::Result<std::int64_t> locked =
      lease.Exec("SELECT pg_advisory_xact_lock(?)", std::span(&param, 1), where);
  if (!locked) return locked.error();
  return result::Ok();
}

class PostgresDialect : public Dialect {
 public:
  explicit PostgresDialect(postgres::Database& database) : database_(database) {}

  config::DatabaseType type() const override { return config::DatabaseType::kPostgreSQL; }

  // Texts sort by their bytes, as in SQLite.
  std::string_view DeclaredType(schema::Type type) const override {
    switch (type) {
      case schema::Type::kUUID:
        return "uuid";
      case schema::Type::kTime:
        return "timestamptz";
      case schema::Type::kText:
        break;
    }
    return "text COLLATE \"C\"";
  }

  std::string QuotedDefault(std::string_view text) const override {
    return "'" + std::string(text) + "'";
  }

  // The server keeps microseconds (and would round the rest).
  models::Time Kept(models::Time time) const override { return TruncatedToMicroseconds(time); }

  // Times come in UTC (the session's zone), and are read into the local zone, as written.
  models::Time ReadTime(std::string_view text) const override {
    return InLocalZone(ParseStoredTime(text));
  }

  result::Result<bool> HasTable(sql::Lease& lease, std::string_view table) const override {
    return Counted(lease,
                   "SELECT count(*) FROM information_schema.tables "
                   "WHERE table_schema = current_schema() AND table_name = ?",
                   Texts({table}));
  }

  result::Result<bool> HasIndex(sql::Lease& lease, std::string_view table,
                                std::string_view index) const override {
    return Counted(lease,
                   "SELECT count(*) FROM pg_indexes "
                   "WHERE schemaname = current_schema() AND tablename = ? AND indexname = ?",
                   Texts({table, index}));
  }

  std::string_view ColumnsQuery() const override {
    return "SELECT column_name FROM information_schema.columns "
           "WHERE table_schema = current_schema() AND table_name = ?";
  }

  // The server catalogues its constraints.
  result::Result<std::optional<std::string_view>> MissingForeignKey(
      sql::Lease& lease, const schema::Table& table) const override {
    for (const schema::ForeignKey& fk : table.foreign_keys) {
      result::Result<bool> held =
          Counted(lease,
                  "SELECT count(*) FROM information_schema.table_constraints "
                  "WHERE table_schema = current_schema() AND table_name = ? AND "
                  "constraint_name = ? AND constraint_type = 'FOREIGN KEY'",
                  Texts({table.name, fk.name}));
      if (!held) return held.error();
      if (!*held) return std::optional<std::string_view>(fk.name);
    }
    return std::optional<std::string_view>();
  }

  // A transaction's advisory lock, which the other processes wait for.
  result::Status UnderSchemaLock(const std::function<void()>& body) const override {
    const std::source_location here = std::source_location::current();
    result::Result<sql::Lease> lease = database_.Acquire(here);
    if (!lease) return lease.error();
    result::Result<sql::Transaction> tx = sql::Transaction::Begin(*lease, here);
    if (!tx) return tx.error();
    if (result::Status locked = AdvisoryLock(*lease, kSchemaLockKey, here); !locked) return locked;
    body();
    return tx->Commit();
  }

  // Rows are locked one by one here; such writers read before they write, so they run one at
  // a time under one advisory lock, as SQLite's immediate ones do.
  result::Result<sql::Transaction> Begin(sql::Lease& lease, std::source_location where,
                                         sql::Locking locking) const override {
    result::Result<sql::Transaction> tx = sql::Transaction::Begin(lease, where);
    if (!tx) return tx.error();
    if (locking == sql::Locking::kImmediate) {
      if (result::Status locked = AdvisoryLock(lease, kWriterLockKey, where); !locked) {
        return locked.error();
      }
    }
    return tx;
  }

  // Healthy means writable: a session kept on a server demoted or fenced since does not count.
  result::Status Ping(std::chrono::milliseconds budget) const override {
    result::Result<sql::Row> row = database_.QueryRowWithin(
        "SELECT 1 WHERE NOT pg_is_in_recovery() AND current_setting('transaction_read_only') = "
        "'off'",
        budget);
    if (!row) return row.error();
    return result::Ok();
  }

  // Every statement on a network database waits for its answer.
  result::Result<sql::Row> QueryRowWithoutWaiting(std::string_view /*sql*/,
                                                  std::span<const sql::Param> /*params*/,
                                                  std::source_location /*where*/) const override {
    return result::Error{result::Errc::kWouldWait, "postgres: every read waits for the server"};
  }

  // The server enforces its foreign keys and keeps its files sound itself.
  result::Result<std::vector<std::string>> EngineProblems() const override {
    return std::vector<std::string>{};
  }

  result::Status Backup(const std::string& /*file*/, bool /*replace*/) const override {
    return result::Error{result::Errc::kInvalidArgument,
                         "backup copies a SQLite file; back up a PostgreSQL database with pg_dump"};
  }

 private:
  postgres::Database& database_;
};

}  // namespace

std::unique_ptr<Dialect> NewPostgresDialect(postgres::Database& database) {
  return std::make_unique<PostgresDialect>(database);
}

}  // namespace pixvale::db
