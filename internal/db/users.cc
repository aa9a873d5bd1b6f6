#include <source_location>
#include <utility>

#include "internal/db/bcrypt.h"
#include "internal/db/db.h"
#include "internal/db/rows.h"
#include "pkg/log/log.h"
#include "pkg/sqlite/sqlite.h"

namespace pixvale::db {

result::Result<models::User> DBManager::CreateUser(models::User user) {
  log::Info("[db] Creating user: ", user.Username);
  result::Result<std::string> hash = BcryptHash(user.Password, kBcryptCost);
  if (!hash) {
    log::Error(hash.error().message);
    return hash.error();
  }
  user.Password = std::move(*hash);

  if (result::Status fresh = user.BeforeCreate(); !fresh) return fresh.error();
  rows::FillTimes(user);
  if (user.AuthType.empty()) user.AuthType = "Local";

  if (result::Status created = rows::CreateRow(*db, schema::Users(), user); !created) {
    return created.error();
  }
  return user;
}

result::Result<models::User> DBManager::User(const models::User& query) {
  return rows::FindOne(*db, schema::Users(), query);
}

}  // namespace pixvale::db
