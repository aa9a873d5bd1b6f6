#include "pkg/sqlite/integrity.h"

#include <source_location>

namespace pixvale::sqlite {

result::Result<std::vector<std::string>> IntegrityProblems(Database& database) {
  result::Result<std::vector<sql::Row>> rows =
      database.Query("PRAGMA integrity_check", {}, std::source_location::current());
  if (!rows) return rows.error();
  std::vector<std::string> problems;
  for (const sql::Row& row : *rows) {
    // A file without problems yields a single row "ok", dropped here so that callers can test the
    // vector for emptiness alone.
    if (row.Text(0) != "ok") problems.push_back(row.Text(0));
  }
  return problems;
}

result::Result<std::vector<std::string>> ForeignKeyProblems(Database& database) {
  result::Result<std::vector<sql::Row>> rows =
      database.Query("PRAGMA foreign_key_check", {}, std::source_location::current());
  if (!rows) return rows.error();
  std::vector<std::string> problems;
  for (const sql::Row& row : *rows) {
    // Columns: table, rowid (NULL for a table without one), referenced table, key index.
    const std::string rowid = row.IsNull(1) ? "without rowid" : "row " + row.Text(1);
    problems.push_back(row.Text(0) + " " + rowid + ": no " + row.Text(2) + " row for fk " +
                       row.Text(3));
  }
  return problems;
}

}  // namespace pixvale::sqlite
