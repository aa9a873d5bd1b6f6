#include <source_location>
#include <string>
#include <vector>

#include "internal/db/admin_database.h"
#include "internal/db/engine.h"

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
      database.pool().Query(sql, {}, std::source_location::current());
  if (!rows) return rows.error();
  for (const sql::Row& row : *rows) {
    problems.push_back(std::string(kind) + " " + row.Text(0) + " names no account");
  }
  return result::Ok();
}

}  // namespace

result::Result<std::vector<std::string>> AdminDatabase::CheckDatabase() {
  result::Result<std::vector<std::string>> problems = db->dialect().EngineProblems();
  if (!problems) return problems.error();
  if (result::Status devices = AddOwnerProblems(*db, "devices", "device", *problems); !devices) {
    return devices.error();
  }
  if (result::Status items = AddOwnerProblems(*db, "media_items", "media item", *problems);
      !items) {
    return items.error();
  }
  return problems;
}

result::Status AdminDatabase::BackupDatabase(const std::string& file, bool replace) {
  return db->dialect().Backup(file, replace);
}

}  // namespace pixvale::db
