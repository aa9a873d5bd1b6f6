/*
 * Creates users with hashed passwords and finds them by the fields set in a query record.
 * CreateUser completes the record before it opens a transaction, then inserts it and returns it as
 * completed, so the caller gets the hash in Password and not the plain text.
 */
#include <source_location>
#include <utility>

#include "internal/db/db.h"
#include "internal/db/errors.h"
#include "internal/db/rows.h"
#include "pkg/bcrypt/bcrypt.h"
#include "pkg/log/clip.h"
#include "pkg/log/log.h"

namespace pixvale::db {

result::Result<models::User> DBManager::CreateUser(models::User user, MissingEmail missing_email) {
  log::Info("[db] Creating user: ", log::Clip(user.Username));
  // bcrypt is slow by design; at this point it holds up no connection or lock.
  result::Result<std::string> hash = bcrypt::Hash(user.Password, kBcryptCost);
  if (!hash) {
    log::Error(hash.error().message);
    return hash.error();
  }
  user.Password = std::move(*hash);

  if (result::Status fresh = user.BeforeCreate(); !fresh) return fresh.error();
  rows::FillTimes(user, db->dialect());
  if (user.AuthType.empty()) user.AuthType = "Local";

  const std::source_location here = std::source_location::current();
  std::vector<sql::Param> params = rows::Params(schema::Users(), user);
  if (missing_email == MissingEmail::kNull && user.Email.empty()) {
    // Parameters and fields share column order, so a field's index is also its parameter's.
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (schema::Users().fields[i].column.name == "email") params[i] = sql::Null();
    }
  }
  result::Status created = rows::InTransaction(*db, here, [&](sql::Lease& lease) {
    // rows::Insert would build the parameters from the record again and lose the NULL set above.
    return rows::Exec(lease, rows::InsertSQL(schema::Users().table), params, here);
  });
  if (!created) {
    // One error on every engine, whose own texts differ; the trace keeps the engine's.
    if (created.error().code == result::Errc::kAlreadyExists) return ErrUserAlreadyExists;
    return created.error();
  }
  return user;
}

result::Result<models::User> DBManager::User(const models::User& query) {
  // A query with no condition set gives kNotFound, not the first user.
  return rows::FindOne(*db, schema::Users(), query);
}

}  // namespace pixvale::db
