#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "internal/db/db.h"
#include "internal/db/engine.h"
#include "internal/db/migrate.h"
#include "pkg/sqlite/sqlite.h"

namespace pixvale::db {

result::Result<std::shared_ptr<DBManager>> DBManager::Attach(const config::Config& config) {
  if (config.DBType != "SQLite") {
    return result::Error{result::Errc::kInvalidArgument, "Unsupported Database"};
  }
  const std::string path = JoinPath(config.ConfigPath, kDatabaseFile);
  // Opening would create a missing file; an empty database here would stop the server's first
  // start from creating its administrator.
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    return result::Error{errno == ENOENT ? result::Errc::kNotFound : result::Errc::kInternal,
                         path + ": " + std::strerror(errno)};
  }
  auto manager =
      std::make_shared<DBManager>(std::make_shared<Engine>(sqlite::Database::Open(path)));
  // As at start-up: a failed step shows in the statement trace, and the operation that needs
  // the missing table or column then fails with the engine's error.
  (void)Migrate(*manager->db);
  return manager;
}

}  // namespace pixvale::db
