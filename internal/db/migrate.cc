#include "internal/db/migrate.h"

#include <optional>
#include <set>
#include <source_location>

#include "internal/db/identity_schema.h"
#include "internal/db/rows.h"
#include "internal/db/schema.h"
#include "pkg/sql/trace.h"
#include "pkg/textio/ascii.h"

namespace pixvale::db {
namespace {

using schema::Column;
using schema::ForeignKey;
using schema::Table;

// Nothing is escaped, so a name must not contain a grave accent itself.
std::string Quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

std::string CreateTableSQL(const Table& table, const Dialect& dialect) {
  std::string sql = "CREATE TABLE " + Quoted(table.name) + " (";
  for (const Column& column : table.columns) {
    sql += Quoted(column.name) + " " + rows::Declaration(column, dialect) + ",";
  }
  sql += "PRIMARY KEY (";
  for (std::size_t i = 0; i < table.primary_key.size(); ++i) {
    if (i != 0) sql += ",";
    sql += Quoted(table.primary_key[i]);
  }
  sql += ")";
  for (const ForeignKey& fk : table.foreign_keys) {
    sql += ",CONSTRAINT " + Quoted(fk.name) + " FOREIGN KEY (" + Quoted(fk.column) +
           ") REFERENCES " + Quoted(fk.table) + "(" + Quoted(fk.references) + ")";
  }
  sql += ")";
  return sql;
}

// Creation and look-up both take the name from here, so they cannot drift apart: `devices` gives
// `idx_devices_deleted_at`.
std::string IndexName(const Table& table) {
  return "idx_" + std::string(table.name) + "_deleted_at";
}

std::string CreateIndexSQL(const Table& table) {
  return "CREATE INDEX " + Quoted(IndexName(table)) + " ON " + Quoted(table.name) +
         "(`deleted_at`)";
}

result::Status MigrateTable(sql::Lease& lease, const Dialect& dialect, const Table& table) {
  const std::source_location here = std::source_location::current();
  result::Result<bool> present = dialect.HasTable(lease, table.name);
  if (!present) return present.error();
  if (!*present) {
    if (result::Result<std::int64_t> made = lease.Exec(CreateTableSQL(table, dialect), {}, here);
        !made) {
      return made.error();
    }
    if (table.deleted_at_index) {
      if (result::Result<std::int64_t> made = lease.Exec(CreateIndexSQL(table), {}, here); !made) {
        return made.error();
      }
    }
    return result::Ok();
  }

  const std::vector<sql::Param> name{sql::Text(std::string(table.name))};
  result::Result<std::vector<sql::Row>> columns = lease.Query(dialect.ColumnsQuery(), name, here);
  if (!columns) return columns.error();
  // The engine's column names ignore ASCII letter case: `Role` is the column `role`.
  std::set<std::string> have;
  for (const sql::Row& row : *columns) have.insert(textio::AsciiLower(row.Text(0)));
  for (const Column& column : table.columns) {
    if (have.count(textio::AsciiLower(column.name)) != 0) continue;
    const std::string sql = "ALTER TABLE " + Quoted(table.name) + " ADD " + Quoted(column.name) +
                            " " + rows::Declaration(column, dialect);
    if (result::Result<std::int64_t> added = lease.Exec(sql, {}, here); !added) {
      return added.error();
    }
  }

  result::Result<std::optional<std::string_view>> missing = dialect.MissingForeignKey(lease, table);
  if (!missing) return missing.error();
  if (*missing) {
    const std::string message = "constraint " + std::string(**missing) + " is missing from table " +
                                std::string(table.name) + " and cannot be added";
    sql::TraceNote(message, here);
    return result::Error{result::Errc::kInternal, message};
  }

  if (table.deleted_at_index) {
    result::Result<bool> indexed = dialect.HasIndex(lease, table.name, IndexName(table));
    if (!indexed) return indexed.error();
    if (!*indexed) {
      if (result::Result<std::int64_t> made = lease.Exec(CreateIndexSQL(table), {}, here); !made) {
        return made.error();
      }
    }
  }
  return result::Ok();
}

}  // namespace

std::vector<std::string> SchemaStatements(const Dialect& dialect) {
  std::vector<std::string> statements;
  std::set<std::string_view> seen;
  for (const auto& step : schema::MigrationSteps()) {
    for (const Table* table : step) {
      if (!seen.insert(table->name).second) continue;
      statements.push_back(CreateTableSQL(*table, dialect));
      if (table->deleted_at_index) statements.push_back(CreateIndexSQL(*table));
    }
  }
  return statements;
}

result::Status UnderSchemaLock(Engine& database, const std::function<void()>& body) {
  return database.dialect().UnderSchemaLock(body);
}

std::vector<result::Status> Migrate(Engine& database) {
  std::vector<result::Status> outcomes;
  for (const auto& step : schema::MigrationSteps()) {
    result::Result<sql::Lease> lease = database.pool().Acquire();
    if (!lease) {
      outcomes.push_back(lease.error());
      continue;
    }
    result::Status outcome;
    for (const Table* table : step) {
      outcome = MigrateTable(*lease, database.dialect(), *table);
      if (!outcome) break;
    }
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

result::Status MigrateIdentities(Engine& database) {
  result::Result<sql::Lease> lease = database.pool().Acquire();
  if (!lease) return lease.error();
  return MigrateTable(*lease, database.dialect(), schema::Identities().table);
}

result::Result<bool> HasIdentities(Engine& database) {
  result::Result<sql::Lease> lease = database.pool().Acquire();
  if (!lease) return lease.error();
  return database.dialect().HasTable(*lease, schema::Identities().table.name);
}

}  // namespace pixvale::db
