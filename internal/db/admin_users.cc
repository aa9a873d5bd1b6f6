/*
 * Creates, finds, changes, soft-deletes and restores accounts for the operator. The changes to
 * stored accounts run in admin::InWriteTransaction and share one pattern: an UPDATE whose WHERE
 * clause tests the account's state, then a look at the changed-row count to tell success from a
 * missing account. Where devices must be revoked too, admin::RenewRefreshKeys runs on the same
 * lease, so the account and its devices change together.
 */
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "internal/db/admin_database.h"
#include "internal/db/admin_rows.h"
#include "internal/db/db.h"
#include "internal/db/rows.h"
#include "pkg/bcrypt/bcrypt.h"

namespace pixvale::db {
namespace admin {

// Has three outcomes: an error when the query fails, nullopt when no row matches, and otherwise
// the account. Soft-deleted accounts are returned too, so a caller that needs a live one must
// check DeletedAt.
result::Result<std::optional<models::User>> FindAccount(sql::Lease& lease, const Dialect& dialect,
                                                        std::string_view username,
                                                        std::source_location where) {
  const std::string sql = "SELECT " + rows::ColumnList(schema::Users().table) +
                          " FROM `users` WHERE `username` = ? LIMIT 1";
  const std::vector<sql::Param> params{sql::Text(std::string(username))};
  result::Result<std::vector<sql::Row>> found = lease.Query(sql, params, where, 1);
  if (!found) return found.error();
  if (found->empty()) return std::optional<models::User>();
  return std::optional<models::User>(rows::ReadRecord(schema::Users(), found->front(), dialect));
}

std::string Quoted(std::string_view kind, std::string_view name) {
  return std::string(kind) + " \"" + std::string(name) + "\"";
}

}  // namespace admin

namespace {

result::Error NoLiveAccount(std::string_view username) {
  return result::Error{result::Errc::kNotFound, "no live " + admin::Quoted("user", username)};
}

// The live account, or kNotFound.
result::Result<models::User> LiveAccount(sql::Lease& lease, const Dialect& dialect,
                                         std::string_view username, std::source_location where) {
  result::Result<std::optional<models::User>> account =
      admin::FindAccount(lease, dialect, username, where);
  if (!account) return account.error();
  // A missing and a soft-deleted account give the same error, so callers need not tell them apart.
  if (!*account || (*account)->DeletedAt) return NoLiveAccount(username);
  return **account;
}

sql::Param Now() { return rows::ToParam(models::Time::Now()); }

}  // namespace

// Goes through a temporary DBManager on the same engine, so that the operator's accounts are
// stored by the server's own code; only the handling of a missing e-mail address is chosen here.
result::Result<models::User> AdminDatabase::CreateUser(models::User user) {
  return DBManager(db).CreateUser(std::move(user), DBManager::MissingEmail::kNull);
}

result::Result<bool> AdminDatabase::AccountExists(std::string_view username) {
  const std::source_location here = std::source_location::current();
  result::Result<sql::Lease> lease = db->pool().Acquire(here);
  if (!lease) return lease.error();
  result::Result<std::optional<models::User>> account =
      admin::FindAccount(*lease, db->dialect(), username, here);
  if (!account) return account.error();
  // DeletedAt is deliberately not looked at: user names are unique among live and soft-deleted
  // accounts, so a deleted account still occupies its name.
  return account->has_value();
}

result::Result<std::vector<models::User>> AdminDatabase::LiveUsers() {
  const std::string sql = "SELECT " + rows::ColumnList(schema::Users().table) +
                          " FROM `users` WHERE `deleted_at` IS NULL ORDER BY `username`";
  result::Result<std::vector<sql::Row>> found =
      db->pool().Query(sql, {}, std::source_location::current());
  if (!found) return found.error();
  std::vector<models::User> users;
  for (const sql::Row& row : *found)
    users.push_back(rows::ReadRecord(schema::Users(), row, db->dialect()));
  return users;
}

result::Result<std::int64_t> AdminDatabase::SetPassword(std::string_view username,
                                                        std::string_view password,
                                                        bool revoke_devices) {
  // Hashed before the transaction: bcrypt takes a while, and a refused password writes nothing.
  result::Result<std::string> hash = bcrypt::Hash(password, kBcryptCost);
  if (!hash) return hash.error();
  const std::source_location here = std::source_location::current();
  std::int64_t revoked = 0;
  result::Status done = admin::InWriteTransaction(*db, here, [&](sql::Lease& lease) {
    const std::vector<sql::Param> params{sql::SecretText(*hash), Now(),
                                         sql::Text(std::string(username))};
    // The WHERE clause checks that the account is live in the same statement that writes, so no
    // earlier read is needed. Zero changed rows means the name is unknown or soft-deleted.
    result::Result<std::int64_t> changed = lease.Exec(
        "UPDATE `users` SET `password` = ?, `updated_at` = ? "
        "WHERE `username` = ? AND `deleted_at` IS NULL",
        params, here);
    if (!changed) return result::Status(changed.error());
    if (*changed == 0) return result::Status(NoLiveAccount(username));
    // The password is stored, the devices keep their refresh keys, and the caller gets 0.
    if (!revoke_devices) return result::Ok();
    // The UPDATE needed only the name, but devices are tied to their owner by UUID, so the account
    // is read here within the same transaction.
    result::Result<models::User> account = LiveAccount(lease, db->dialect(), username, here);
    if (!account) return result::Status(account.error());
    result::Result<std::int64_t> renewed = admin::RenewRefreshKeys(lease, account->UUID, here);
    if (!renewed) return result::Status(renewed.error());
    revoked = *renewed;
    return result::Ok();
  });
  if (!done) return done.error();
  return revoked;
}

// Deletes first and checks afterwards. Every error return after the UPDATE relies on the
// transaction being rolled back to make the account live again.
result::Result<std::int64_t> AdminDatabase::DeleteAccount(std::string_view username) {
  const std::source_location here = std::source_location::current();
  std::int64_t revoked = 0;
  result::Status done = admin::InWriteTransaction(*db, here, [&](sql::Lease& lease) {
    // One value is bound twice, so `deleted_at` and `updated_at` are equal.
    const sql::Param now = Now();
    const std::vector<sql::Param> params{now, now, sql::Text(std::string(username))};
    result::Result<std::int64_t> changed = lease.Exec(
        "UPDATE `users` SET `deleted_at` = ?, `updated_at` = ? "
        "WHERE `username` = ? AND `deleted_at` IS NULL",
        params, here);
    if (!changed) return result::Status(changed.error());
    if (*changed == 0) return result::Status(NoLiveAccount(username));
    // FindAccount is used and not LiveAccount, because the UPDATE above has already marked this
    // row as deleted and LiveAccount would refuse it.
    result::Result<std::optional<models::User>> account =
        admin::FindAccount(lease, db->dialect(), username, here);
    if (!account) return result::Status(account.error());
    if (!*account) return result::Status(NoLiveAccount(username));
    // Counted under the write lock, so a concurrent delete cannot slip past.
    result::Result<std::vector<sql::Row>> live =
        lease.Query("SELECT count(*) FROM `users` WHERE `deleted_at` IS NULL", {}, here);
    if (!live) return result::Status(live.error());
    // The count no longer includes the account just deleted. With two live accounts it is 1 and
    // the deletion goes on; with a single one it is 0, and the error takes the deletion back.
    if (live->empty() || live->front().Int(0) == 0) {
      return result::Status(result::Error{
          result::Errc::kInvalidArgument,
          admin::Quoted("user", username) + " is the last live account; add another first"});
    }
    result::Result<std::int64_t> renewed = admin::RenewRefreshKeys(lease, (*account)->UUID, here);
    if (!renewed) return result::Status(renewed.error());
    revoked = *renewed;
    return result::Ok();
  });
  if (!done) return done.error();
  return revoked;
}

// Changes only the account row. Devices keep the refresh keys that DeleteAccount gave them, so
// restoring does not bring the earlier keys back.
result::Status AdminDatabase::RestoreAccount(std::string_view username) {
  const std::source_location here = std::source_location::current();
  return admin::InWriteTransaction(*db, here, [&](sql::Lease& lease) {
    const std::vector<sql::Param> params{Now(), sql::Text(std::string(username))};
    result::Result<std::int64_t> changed = lease.Exec(
        "UPDATE `users` SET `deleted_at` = NULL, `updated_at` = ? "
        "WHERE `username` = ? AND `deleted_at` IS NOT NULL",
        params, here);
    if (!changed) return result::Status(changed.error());
    // User names are unique, so a successful restore changes exactly one row. The account is read
    // only when nothing changed, to tell a live account (kAlreadyExists) from an unknown name
    // (kNotFound).
    if (*changed == 1) return result::Ok();
    result::Result<std::optional<models::User>> account =
        admin::FindAccount(lease, db->dialect(), username, here);
    if (!account) return result::Status(account.error());
    if (*account) {
      return result::Status(result::Error{result::Errc::kAlreadyExists,
                                          admin::Quoted("user", username) + " is not deleted"});
    }
    return result::Status(
        result::Error{result::Errc::kNotFound, "no " + admin::Quoted("user", username)});
  });
}

}  // namespace pixvale::db
