/*
 * Starts the database for the server and holds the manager's small operations. NewMgr opens the
 * engine the configuration names, then migrates, counts the live accounts and, if there are none,
 * creates the administrator, all under one schema lock. A failed migration step does not stop it,
 * whereas an unreachable server, a failed lock or a failed bootstrap ends the process. The manager
 * shares ownership of its engine.
 */
#include "internal/db/db.h"

#include <source_location>
#include <utility>

#include "internal/db/connect.h"
#include "internal/db/engine.h"
#include "internal/db/migrate.h"
#include "pkg/log/log.h"
#include "pkg/postgres/postgres.h"
#include "pkg/sqlite/sqlite.h"

namespace pixvale::db {
namespace {

// The number of accounts not deleted; the failed query is in the statement trace.
result::Result<std::int64_t> CountLiveUsers(Engine& database) {
  result::Result<std::vector<sql::Row>> rows =
      database.pool().Query("SELECT count(*) FROM `users` WHERE `deleted_at` IS NULL", {},
                            std::source_location::current());
  if (!rows) return rows.error();
  // Guards the front() below, which is undefined on an empty vector.
  if (rows->empty()) return result::Error{result::Errc::kInternal, "count(*) returned no row"};
  return rows->front().Int(0);
}

// The PostgreSQL database of the configuration, once it answers; any failure is fatal.
std::shared_ptr<Engine> ReachPostgres(const config::Config& config) {
  result::Result<postgres::ConnectionSettings> settings = PostgresSettings(config);
  // A fatal entry ends the process, so the settings are dereferenced below only when they are
  // valid.
  if (!settings) log::Fatal("[db] ", settings.error().message);
  std::shared_ptr<postgres::Database> database = postgres::Database::Open(*settings);
  // Opening alone does not prove that the server answers; this waits within the budget for one
  // that is still starting and gives up at once on refused credentials.
  if (result::Status reached = AwaitServer(*database, kConnectBudget, kConnectPause); !reached) {
    log::Fatal("[db] Unable to connect to PostgreSQL (", Describe(*settings),
               "): ", reached.error().message);
  }
  return std::make_shared<Engine>(std::move(database));
}

}  // namespace

DBManager::DBManager(std::shared_ptr<Engine> database) : db(std::move(database)) {}

std::shared_ptr<DBManager> DBManager::NewMgr(const config::Config& config) {
  // The type is optional and is dereferenced by the switch, so its absence has to be caught first.
  if (!config.DBType) log::Fatal("Unsupported Database");
  std::shared_ptr<Engine> engine;
  switch (*config.DBType) {
    case config::DatabaseType::kSQLite:
      engine = std::make_shared<Engine>(sqlite::Database::Open(SQLiteFile(config)));
      break;
    case config::DatabaseType::kPostgreSQL:
      engine = ReachPostgres(config);
      break;
  }
  // make_shared needs a public constructor, which is why the one taking an engine is not private.
  auto manager = std::make_shared<DBManager>(std::move(engine));
  // Migration, count and bootstrap share one lock: servers starting together would otherwise both
  // count zero accounts and both try to create "admin".
  result::Status locked = UnderSchemaLock(*manager->db, [&] {
    // Each step's failure is in the statement trace; start-up goes on regardless.
    (void)Migrate(*manager->db);
    // Without single sign-on the table is not created here, so a database may lack it; CopyInto
    // checks for that.
    if (config.Oidc.enabled()) (void)MigrateIdentities(*manager->db);
    // A failed count is taken as no account, so that a broken file ends start-up in the
    // bootstrap, whose failure is fatal.
    const result::Result<std::int64_t> live = CountLiveUsers(*manager->db);
    // Soft-deleted accounts are not counted. A database with a live account never uses the
    // configured password.
    if (!live || *live == 0) manager->bootstrapDatabase(config.AdminPassword);
  });
  if (!locked) log::Fatal("[db] Unable to prepare the database: ", locked.error().message);
  return manager;
}

void DBManager::bootstrapDatabase(std::string_view admin_password) {
  log::Info("[query] Bootstrapping database.");
  // An empty password is refused only here, so a configuration without one still starts on a
  // database that has a live account.
  if (admin_password.empty()) log::Fatal("[query] Unable to bootstrap database.");
  models::User admin;
  admin.Username = "admin";
  admin.AuthType = "Local";
  admin.Password = std::string(admin_password);
  // CreateUser hashes the clear password; the e-mail address stays empty and is stored as the
  // empty text, its default.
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

result::Status DBManager::Ping(std::chrono::milliseconds budget) {
  return db->dialect().Ping(budget);
}

}  // namespace pixvale::db
