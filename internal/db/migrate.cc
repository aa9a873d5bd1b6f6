#include "internal/db/migrate.h"

#include <algorithm>
#include <optional>
#include <set>
#include <source_location>

#include "internal/db/identity_schema.h"
#include "internal/db/rows.h"
#include "internal/db/schema.h"
#include "pkg/textio/ascii.h"

namespace pixvale::db {
namespace {

using schema::Column;
using schema::ForeignKey;
using schema::Table;

std::string Quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

std::string CreateTableSQL(const Table& table, EngineKind engine) {
  std::string sql = "CREATE TABLE " + Quoted(table.name) + " (";
  for (const Column& column : table.columns) {
    sql += Quoted(column.name) + " " + rows::Declaration(column, engine) + ",";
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

std::string IndexName(const Table& table) {
  return "idx_" + std::string(table.name) + "_deleted_at";
}

std::string CreateIndexSQL(const Table& table) {
  return "CREATE INDEX " + Quoted(IndexName(table)) + " ON " + Quoted(table.name) +
         "(`deleted_at`)";
}

// What the migration looks up in an engine's catalogue.
enum class Catalogued { kTable, kIndex, kForeignKey };

// Whether the table has the object `name` of that kind (for a table, its own name). SQLite's
// foreign keys are found in the table's stored definition instead (HasConstraint).
result::Result<bool> Exists(Engine::Lease& lease, Catalogued kind, std::string_view table,
                            std::string_view name) {
  std::vector<sql::Param> params{sql::Text(std::string(table)), sql::Text(std::string(name))};
  std::string_view sql;
  if (lease.kind() == EngineKind::kSQLite) {
    params.insert(params.begin(), sql::Text(kind == Catalogued::kTable ? "table" : "index"));
    sql = "SELECT count(*) FROM sqlite_master WHERE type = ? AND tbl_name = ? AND name = ?";
  } else if (kind == Catalogued::kTable) {
    params.pop_back();
    sql =
        "SELECT count(*) FROM information_schema.tables "
        "WHERE table_schema = current_schema() AND table_name = ?";
  } else if (kind == Catalogued::kIndex) {
    sql =
        "SELECT count(*) FROM pg_indexes "
        "WHERE schemaname = current_schema() AND tablename = ? AND indexname = ?";
  } else {
    sql =
        "SELECT count(*) FROM information_schema.table_constraints "
        "WHERE table_schema = current_schema() AND table_name = ? AND constraint_name = ? "
        "AND constraint_type = 'FOREIGN KEY'";
  }
  result::Result<std::vector<sql::Row>> rows =
      lease.Query(sql, params, std::source_location::current());
  if (!rows) return rows.error();
  return !rows->empty() && rows->front().Int(0) > 0;
}

// Whether the stored definition names `constraint` after a CONSTRAINT keyword, in any of the
// engine's quoting styles.
bool HasConstraint(std::string_view definition, std::string_view constraint) {
  std::string upper(definition);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  });
  constexpr std::string_view kKeyword = "CONSTRAINT";
  for (std::size_t at = upper.find(kKeyword); at != std::string::npos;
       at = upper.find(kKeyword, at + 1)) {
    std::size_t pos = at + kKeyword.size();
    if (pos >= definition.size() ||
        (definition[pos] != ' ' && definition[pos] != '\t' && definition[pos] != '\n')) {
      continue;
    }
    while (pos < definition.size() &&
           (definition[pos] == ' ' || definition[pos] == '\t' || definition[pos] == '\n')) {
      ++pos;
    }
    std::string_view rest = definition.substr(pos);
    if (!rest.empty() && (rest[0] == '`' || rest[0] == '"' || rest[0] == '[' || rest[0] == '\'')) {
      const char close = rest[0] == '[' ? ']' : rest[0];
      rest.remove_prefix(1);
      if (rest.substr(0, constraint.size()) == constraint && rest.size() > constraint.size() &&
          rest[constraint.size()] == close) {
        return true;
      }
    } else if (rest.substr(0, constraint.size()) == constraint &&
               (rest.size() == constraint.size() || rest[constraint.size()] == ' ' ||
                rest[constraint.size()] == '\t' || rest[constraint.size()] == '\n')) {
      return true;
    }
  }
  return false;
}

// The names of the table's columns.
std::string_view ColumnsQuery(EngineKind engine) {
  return engine == EngineKind::kSQLite ? "SELECT name FROM pragma_table_info(?)"
                                       : "SELECT column_name FROM information_schema.columns "
                                         "WHERE table_schema = current_schema() AND table_name = ?";
}

result::Status MigrateTable(Engine::Lease& lease, const Table& table) {
  const std::source_location here = std::source_location::current();
  const EngineKind engine = lease.kind();
  result::Result<bool> present = Exists(lease, Catalogued::kTable, table.name, table.name);
  if (!present) return present.error();
  if (!*present) {
    if (result::Result<std::int64_t> made = lease.Exec(CreateTableSQL(table, engine), {}, here);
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
  result::Result<std::vector<sql::Row>> columns = lease.Query(ColumnsQuery(engine), name, here);
  if (!columns) return columns.error();
  // The engine's column names ignore ASCII letter case: `Role` is the column `role`.
  std::set<std::string> have;
  for (const sql::Row& row : *columns) have.insert(textio::AsciiLower(row.Text(0)));
  for (const Column& column : table.columns) {
    if (have.count(textio::AsciiLower(column.name)) != 0) continue;
    const std::string sql = "ALTER TABLE " + Quoted(table.name) + " ADD " + Quoted(column.name) +
                            " " + rows::Declaration(column, engine);
    if (result::Result<std::int64_t> added = lease.Exec(sql, {}, here); !added) {
      return added.error();
    }
  }

  if (!table.foreign_keys.empty()) {
    // SQLite keeps the table's definition as written; PostgreSQL catalogues its constraints.
    std::optional<std::string> definition;
    if (engine == EngineKind::kSQLite) {
      result::Result<sql::Row> stored = lease.QueryRow(
          "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", name, here);
      if (!stored) return stored.error();
      definition = stored->Text(0);
    }
    for (const ForeignKey& fk : table.foreign_keys) {
      result::Result<bool> held = definition
                                      ? HasConstraint(*definition, fk.name)
                                      : Exists(lease, Catalogued::kForeignKey, table.name, fk.name);
      if (!held) return held.error();
      if (!*held) {
        const std::string message = "constraint " + std::string(fk.name) +
                                    " is missing from table " + std::string(table.name) +
                                    " and cannot be added";
        sql::TraceNote(message, here);
        return result::Error{result::Errc::kInternal, message};
      }
    }
  }

  if (table.deleted_at_index) {
    const std::string index = IndexName(table);
    result::Result<bool> indexed = Exists(lease, Catalogued::kIndex, table.name, index);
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

std::string JoinPath(std::string_view dir, std::string_view file) {
  const std::string joined =
      dir.empty() ? std::string(file) : std::string(dir) + "/" + std::string(file);
  const bool absolute = !joined.empty() && joined.front() == '/';
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string segment = joined.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else if (!absolute) {
        segments.push_back(segment);
      }
      continue;
    }
    segments.push_back(std::move(segment));
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i != 0) out += "/";
    out += segments[i];
  }
  if (out.empty()) out = ".";
  return out;
}

std::vector<std::string> SchemaStatements(EngineKind engine) {
  std::vector<std::string> statements;
  std::set<std::string_view> seen;
  for (const auto& step : schema::MigrationSteps()) {
    for (const Table* table : step) {
      if (!seen.insert(table->name).second) continue;
      statements.push_back(CreateTableSQL(*table, engine));
      if (table->deleted_at_index) statements.push_back(CreateIndexSQL(*table));
    }
  }
  return statements;
}

result::Status UnderSchemaLock(Engine& database, const std::function<void()>& body) {
  if (database.kind() == EngineKind::kSQLite) {
    body();
    return result::Ok();
  }
  const std::source_location here = std::source_location::current();
  result::Result<Engine::Lease> lease = database.Acquire(here);
  if (!lease) return lease.error();
  result::Result<Transaction> tx = Transaction::Begin(*lease, here);
  if (!tx) return tx.error();
  // Released at the end of the transaction, or with the session should the process end first.
  const sql::Param key = sql::Int(kSchemaLockKey);
  if (result::Result<std::int64_t> locked =
          lease->Exec("SELECT pg_advisory_xact_lock(?)", std::span(&key, 1), here);
      !locked) {
    return locked.error();
  }
  body();
  return tx->Commit();
}

std::vector<result::Status> Migrate(Engine& database) {
  std::vector<result::Status> outcomes;
  for (const auto& step : schema::MigrationSteps()) {
    result::Result<Engine::Lease> lease = database.Acquire();
    if (!lease) {
      outcomes.push_back(lease.error());
      continue;
    }
    result::Status outcome;
    for (const Table* table : step) {
      outcome = MigrateTable(*lease, *table);
      if (!outcome) break;
    }
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

result::Status MigrateIdentities(Engine& database) {
  result::Result<Engine::Lease> lease = database.Acquire();
  if (!lease) return lease.error();
  return MigrateTable(*lease, schema::Identities().table);
}

result::Result<bool> HasIdentities(Engine& database) {
  result::Result<Engine::Lease> lease = database.Acquire();
  if (!lease) return lease.error();
  return Exists(*lease, Catalogued::kTable, schema::Identities().table.name,
                schema::Identities().table.name);
}

}  // namespace pixvale::db
