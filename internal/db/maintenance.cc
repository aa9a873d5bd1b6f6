#include <source_location>
#include <string>
#include <vector>

#include "internal/db/db.h"
#include "internal/db/engine.h"
#include "pkg/sqlite/backup.h"
#include "pkg/sqlite/integrity.h"
#include "pkg/sqlite/sqlite.h"

namespace pixvale::db {
namespace {

// Live rows whose owner names no account, live or soft-deleted. Foreign-key checks let a
// NULL owner pass; this does not.
result::Status AddOwnerProblems(Engine& database, std::string_view table, std::string_view kind,
                                std::vector<std::string>& problems) {
  const std::string sql = "SELECT r.`uuid` FROM `" + std::string(table) +
                          "` r LEFT JOIN `users` u ON u.`uuid` = r.`user_uuid`"
                          " WHERE r.`deleted_at` IS NULL AND u.`uuid` IS NULL ORDER BY r.`uuid`";
  result::Result<std::vector<sql::Row>> rows =
      database.Query(sql, {}, std::source_location::current());
  if (!rows) return rows.error();
  for (const sql::Row& row : *rows) {
    problems.push_back(std::string(kind) + " " + row.Text(0) + " names no account");
  }
  return result::Ok();
}

}  // namespace

result::Result<std::vector<std::string>> DBManager::CheckDatabase() {
  result::Result<std::vector<std::string>> problems = std::vector<std::string>{};
  // SQLite's own checks come first: owner links mean little in a damaged file. PostgreSQL
  // enforces its foreign keys and keeps its files sound itself.
  if (sqlite::Database* file = db->sqlite(); file != nullptr) {
    problems = sqlite::IntegrityProblems(*file);
    if (!problems) return problems.error();
    result::Result<std::vector<std::string>> links = sqlite::ForeignKeyProblems(*file);
    if (!links) return links.error();
    problems->insert(problems->end(), links->begin(), links->end());
  }
  if (result::Status devices = AddOwnerProblems(*db, "devices", "device", *problems); !devices) {
    return devices.error();
  }
  if (result::Status items = AddOwnerProblems(*db, "media_items", "media item", *problems);
      !items) {
    return items.error();
  }
  return problems;
}

result::Status DBManager::BackupDatabase(const std::string& file, bool replace) {
  sqlite::Database* source = db->sqlite();
  if (source == nullptr) {
    return result::Error{result::Errc::kInvalidArgument,
                         "backup copies a SQLite file; back up a PostgreSQL database with pg_dump"};
  }
  return sqlite::Backup(*source, file, replace);
}

}  // namespace pixvale::db
