#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "internal/db/admin_database.h"
#include "internal/db/connect.h"
#include "internal/db/engine.h"
#include "internal/db/migrate.h"
#include "internal/db/sqlite_file.h"
#include "pkg/postgres/postgres.h"
#include "pkg/sqlite/sqlite.h"

namespace pixvale::db {
namespace {

// As at start-up: a failed step shows in the statement trace, and the operation that needs the
// missing table or column then fails with the engine's error. Only a lock that cannot be had
// (no connection) is an error here.
result::Result<std::shared_ptr<AdminDatabase>> Migrated(std::shared_ptr<Engine> engine) {
  result::Status migrated = UnderSchemaLock(*engine, [&] { (void)Migrate(*engine); });
  if (!migrated) return migrated.error();
  return std::make_shared<AdminDatabase>(std::move(engine));
}

// One attempt, no waiting: the operator sees at once that the server is down or refuses them.
result::Result<std::shared_ptr<AdminDatabase>> AttachPostgres(const config::Config& config) {
  result::Result<postgres::ConnectionSettings> settings = PostgresSettings(config);
  if (!settings) return settings.error();
  result::Result<std::shared_ptr<AdminDatabase>> manager =
      Migrated(std::make_shared<Engine>(postgres::Database::Open(*settings)));
  if (!manager) {
    return result::Error{manager.error().code,
                         "PostgreSQL (" + Describe(*settings) + "): " + manager.error().message};
  }
  return manager;
}

// Opening would create a missing file; an empty database here would stop the server's first
// start from creating its administrator.
result::Result<std::shared_ptr<AdminDatabase>> AttachSQLite(const config::Config& config) {
  const std::string path = SQLiteFile(config);
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    return result::Error{errno == ENOENT ? result::Errc::kNotFound : result::Errc::kInternal,
                         path + ": " + std::strerror(errno)};
  }
  return Migrated(std::make_shared<Engine>(sqlite::Database::Open(path)));
}

}  // namespace

AdminDatabase::AdminDatabase(std::shared_ptr<Engine> database) : db(std::move(database)) {}

result::Result<std::shared_ptr<AdminDatabase>> AdminDatabase::Attach(const config::Config& config) {
  if (!config.DBType) return result::Error{result::Errc::kInvalidArgument, "Unsupported Database"};
  switch (*config.DBType) {
    case config::DatabaseType::kSQLite:
      return AttachSQLite(config);
    case config::DatabaseType::kPostgreSQL:
      return AttachPostgres(config);
  }
  return result::Error{result::Errc::kInvalidArgument, "Unsupported Database"};
}

}  // namespace pixvale::db
