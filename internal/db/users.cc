#include <source_location>
#include <utility>

#include "internal/db/bcrypt.h"
#include "internal/db/db.h"
#include "internal/db/errors.h"
#include "internal/db/rows.h"
#include "pkg/log/log.h"
#include "pkg/sqlite/sqlite.h"

namespace pixvale::db {
namespace {

constexpr int kBcryptCost = 10;

constexpr std::string_view kUserColumns =
    "`uuid`,`created_at`,`updated_at`,`deleted_at`,`email`,`username`,`first_name`,"
    "`last_name`,`role`,`auth_type`,`password`";

models::User ReadUser(const sqlite::Row& row) {
  models::User user;
  rows::ReadBase(row, user);
  user.Email = row.Text(4);
  user.Username = row.Text(5);
  user.FirstName = row.Text(6);
  user.LastName = row.Text(7);
  user.Role = row.Text(8);
  user.AuthType = row.Text(9);
  user.Password = row.Text(10);
  return user;
}

}  // namespace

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

  std::vector<sqlite::Param> params;
  rows::AppendBaseParams(user, params);
  params.push_back(sqlite::Text(user.Email));
  params.push_back(sqlite::Text(user.Username));
  params.push_back(sqlite::Text(user.FirstName));
  params.push_back(sqlite::Text(user.LastName));
  params.push_back(sqlite::Text(user.Role));
  params.push_back(sqlite::Text(user.AuthType));
  params.push_back(sqlite::SecretText(user.Password));

  const std::source_location here = std::source_location::current();
  result::Result<sqlite::Database::Lease> lease = db->Acquire(here);
  if (!lease) return lease.error();
  result::Result<sqlite::Transaction> tx = sqlite::Transaction::Begin(*lease, here);
  if (!tx) return tx.error();
  if (result::Result<std::int64_t> inserted =
          rows::InsertRow(*lease, "users", kUserColumns, params, here);
      !inserted) {
    return inserted.error();
  }
  if (result::Status committed = tx->Commit(); !committed) return committed.error();
  return user;
}

result::Result<models::User> DBManager::User(const models::User& query) {
  rows::Conditions where;
  where.AddBase(query);
  where.AddText("email", query.Email);
  where.AddText("username", query.Username);
  where.AddText("first_name", query.FirstName);
  where.AddText("last_name", query.LastName);
  where.AddText("role", query.Role);
  where.AddText("auth_type", query.AuthType);
  where.AddText("password", query.Password, true);
  if (where.empty()) return ErrRecordNotFound();

  const std::string sql = "SELECT " + std::string(kUserColumns) + " FROM `users`" +
                          where.LiveWhere() + " ORDER BY `uuid` LIMIT 1";
  result::Result<sqlite::Row> row =
      db->QueryRow(sql, where.params(), std::source_location::current());
  if (!row) return row.error();
  return ReadUser(*row);
}

}  // namespace pixvale::db
