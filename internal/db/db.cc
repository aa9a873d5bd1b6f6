#include "internal/db/db.h"

#include <source_location>
#include <utility>

#include "internal/db/engine.h"
#include "internal/db/migrate.h"
#include "pkg/log/log.h"
#include "pkg/sqlite/sqlite.h"

namespace pixvale::db {
namespace {

// The number of accounts not deleted; the failed query is in the statement trace.
result::Result<std::int64_t> CountLiveUsers(Engine& database) {
  result::Result<std::vector<sql::Row>> rows =
      database.Query("SELECT count(*) FROM `users` WHERE `deleted_at` IS NULL", {},
                     std::source_location::current());
  if (!rows) return rows.error();
  if (rows->empty()) return result::Error{result::Errc::kInternal, "count(*) returned no row"};
  return rows->front().Int(0);
}

}  // namespace

DBManager::DBManager(std::shared_ptr<Engine> database) : db(std::move(database)) {}

std::shared_ptr<DBManager> DBManager::NewMgr(const config::Config& config) {
  if (config.DBType != "SQLite") log::Fatal("Unsupported Database");
  auto manager = std::make_shared<DBManager>(
      std::make_shared<Engine>(sqlite::Database::Open(JoinPath(config.ConfigPath, kDatabaseFile))));
  // Each step's failure is in the statement trace; start-up goes on regardless.
  (void)Migrate(*manager->db);
  // A failed count is taken as no account, so that a broken file ends start-up in the
  // bootstrap, whose failure is fatal.
  const result::Result<std::int64_t> live = CountLiveUsers(*manager->db);
  if (!live || *live == 0) manager->bootstrapDatabase(config.AdminPassword);
  return manager;
}

void DBManager::bootstrapDatabase(std::string_view admin_password) {
  log::Info("[query] Bootstrapping database.");
  if (admin_password.empty()) log::Fatal("[query] Unable to bootstrap database.");
  models::User admin;
  admin.Username = "admin";
  admin.AuthType = "Local";
  admin.Password = std::string(admin_password);
  if (result::Result<models::User> created = CreateUser(std::move(admin)); !created) {
    log::Fatal("[query] Unable to bootstrap database.");
  }
}

result::Status DBManager::DeleteDevice(const models::Device&) { return result::Ok(); }

result::Status DBManager::UpdateRefreshToken(const models::Device&, std::string_view) {
  return result::Ok();
}

result::Status DBManager::DeleteUser(const models::User&) { return result::Ok(); }

void DBManager::UpdatePassword(const models::User&, std::string_view) {}

}  // namespace pixvale::db

namespace pixvale::db {

result::Status DBManager::Ping(std::chrono::milliseconds budget) { return db->Ping(budget); }

}  // namespace pixvale::db
