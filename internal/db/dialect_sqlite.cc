/*
 * Implements the dialect for SQLite, mostly by asking the engine's own catalogue, sqlite_master,
 * and by handing pings, non-waiting reads and backups to the database object. Catalogue reads run
 * on the caller's lease, so they see what its open transaction has changed. Foreign keys are
 * recognised by searching the stored text of the table's definition, which is the one piece of
 * real parsing here. The dialect keeps only a reference to the database, which must outlive it.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "internal/db/dialect.h"
#include "internal/db/stored_time.h"
#include "pkg/sqlite/backup.h"
#include "pkg/sqlite/integrity.h"
#include "pkg/sqlite/sqlite.h"

namespace pixvale::db {
namespace {

// Whether the stored definition names `constraint` after a CONSTRAINT keyword, in any of the
// engine's quoting styles.
bool HasConstraint(std::string_view definition, std::string_view constraint) {
  // Only ASCII letters change and the length stays the same, so a position found in this copy is
  // valid in the definition too. Keywords thus match in either case, while constraint names are
  // compared exactly.
  std::string upper(definition);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  });
  constexpr std::string_view kKeyword = "CONSTRAINT";
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  for (std::size_t at = upper.find(kKeyword); at != std::string::npos;
       at = upper.find(kKeyword, at + 1)) {
    std::size_t pos = at + kKeyword.size();
    // A blank must follow the keyword, which skips longer words that merely begin with it, such as
    // CONSTRAINTS.
    if (pos >= definition.size() || !blank(definition[pos])) continue;
    while (pos < definition.size() && blank(definition[pos])) ++pos;
    std::string_view rest = definition.substr(pos);
    if (!rest.empty() && (rest[0] == '`' || rest[0] == '"' || rest[0] == '[' || rest[0] == '\'')) {
      // A square bracket closes with its counterpart, the other quotes with themselves.
      const char close = rest[0] == '[' ? ']' : rest[0];
      rest.remove_prefix(1);
      // The closing quote must come right after the name, or a prefix would pass: looking for
      // fk_user in `fk_user_id` finds "_" where the grave accent should be, and the search goes
      // on.
      if (rest.substr(0, constraint.size()) == constraint && rest.size() > constraint.size() &&
          rest[constraint.size()] == close) {
        return true;
      }
    } else if (rest.substr(0, constraint.size()) == constraint &&
               (rest.size() == constraint.size() || blank(rest[constraint.size()]))) {
      // An unquoted name must end at a blank or at the end of the text, for the same reason.
      return true;
    }
  }
  return false;
}

// The catalogue's count of objects of `type` named `name` on `table`.
result::Result<bool> Catalogued(sql::Lease& lease, std::string_view type, std::string_view table,
                                std::string_view name) {
  // The order follows the placeholders: type, table, name.
  const std::vector<sql::Param> params{sql::Text(std::string(type)), sql::Text(std::string(table)),
                                       sql::Text(std::string(name))};
  result::Result<std::vector<sql::Row>> rows =
      lease.Query("SELECT count(*) FROM sqlite_master WHERE type = ? AND tbl_name = ? AND name = ?",
                  params, std::source_location::current());
  if (!rows) return rows.error();
  // The emptiness test comes first because front() on an empty vector is undefined.
  return !rows->empty() && rows->front().Int(0) > 0;
}

class SQLiteDialect : public Dialect {
 public:
  explicit SQLiteDialect(sqlite::Database& database) : database_(database) {}

  config::DatabaseType type() const override { return config::DatabaseType::kSQLite; }

  std::string_view DeclaredType(schema::Type type) const override {
    switch (type) {
      case schema::Type::kUUID:
        return "uuid";
      case schema::Type::kTime:
        return "datetime";
      case schema::Type::kText:
        break;
    }
    return "text";
  }

  // Read as its text when double-quoted.
  std::string QuotedDefault(std::string_view text) const override {
    return "\"" + std::string(text) + "\"";
  }

  // Nothing is cut off, since the time is stored as text and not in a type of fixed precision.
  models::Time Kept(models::Time time) const override { return time; }

  // Stored as written, with the offset of its zone.
  models::Time ReadTime(std::string_view text) const override { return ParseStoredTime(text); }

  result::Result<bool> HasTable(sql::Lease& lease, std::string_view table) const override {
    // In sqlite_master a table's own row has its name in both name and tbl_name, hence the same
    // argument twice.
    return Catalogued(lease, "table", table, table);
  }

  result::Result<bool> HasIndex(sql::Lease& lease, std::string_view table,
                                std::string_view index) const override {
    return Catalogued(lease, "index", table, index);
  }

  std::string_view ColumnsQuery() const override { return "SELECT name FROM pragma_table_info(?)"; }

  // The engine keeps the table's definition as written.
  result::Result<std::optional<std::string_view>> MissingForeignKey(
      sql::Lease& lease, const schema::Table& table) const override {
    // Without foreign keys nothing can be missing, so the catalogue is not read.
    if (table.foreign_keys.empty()) return std::optional<std::string_view>();
    const std::vector<sql::Param> name{sql::Text(std::string(table.name))};
    result::Result<sql::Row> stored =
        lease.QueryRow("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", name,
                       std::source_location::current());
    if (!stored) return stored.error();
    const std::string definition = stored->Text(0);
    for (const schema::ForeignKey& fk : table.foreign_keys) {
      // The returned view refers to the schema's name, not to the local definition, which is gone
      // after the return.
      if (!HasConstraint(definition, fk.name)) return std::optional<std::string_view>(fk.name);
    }
    return std::optional<std::string_view>();
  }

  // The file lock orders the writers of every process already.
  result::Status UnderSchemaLock(const std::function<void()>& body) const override {
    // The body returns nothing and the status is Ok whatever it did, so a caller has to carry the
    // body's own failure out through what it captures.
    body();
    return result::Ok();
  }

  result::Result<sql::Transaction> Begin(sql::Lease& lease, std::source_location where,
                                         sql::Locking locking) const override {
    return sql::Transaction::Begin(lease, where, locking);
  }

  result::Status Ping(std::chrono::milliseconds budget) const override {
    return database_.Ping(budget);
  }

  result::Result<sql::Row> QueryRowWithoutWaiting(std::string_view sql,
                                                  std::span<const sql::Param> params,
                                                  std::source_location where) const override {
    return database_.QueryRowWithoutWaiting(sql, params, where);
  }

  // Its own checks first: owner links mean little in a damaged file.
  result::Result<std::vector<std::string>> EngineProblems() const override {
    result::Result<std::vector<std::string>> problems = sqlite::IntegrityProblems(database_);
    if (!problems) return problems.error();
    result::Result<std::vector<std::string>> links = sqlite::ForeignKeyProblems(database_);
    if (!links) return links.error();
    // Integrity problems stay ahead of foreign-key ones in the list. If either check cannot run,
    // its error replaces the whole list.
    problems->insert(problems->end(), links->begin(), links->end());
    return problems;
  }

  result::Status Backup(const std::string& file, bool replace) const override {
    return sqlite::Backup(database_, file, replace);
  }

 private:
  sqlite::Database& database_;
};

}  // namespace

std::unique_ptr<Dialect> NewSQLiteDialect(sqlite::Database& database) {
  return std::make_unique<SQLiteDialect>(database);
}

}  // namespace pixvale::db
