// The account page's own reads and writes: a person's devices and password, each statement
// restricted to the signed-in account.
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "internal/db/db.h"
#include "internal/db/engine.h"
#include "internal/db/errors.h"
#include "internal/db/refresh_keys.h"
#include "internal/db/rows.h"
#include "pkg/bcrypt/bcrypt.h"
#include "pkg/uuid/uuid.h"

namespace pixvale::db {
namespace {

// Logs out the owner's live devices (all of them but `keep`, or only `only`): each gets a new
// random refresh key, so that its refresh tokens stop working, and leaves the account's list.
// Returns how many.
result::Result<std::int64_t> LogOut(sql::Lease& lease, const uuid::UUID& owner,
                                    const std::optional<uuid::UUID>& only,
                                    const std::optional<uuid::UUID>& keep,
                                    std::source_location where) {
  // The conditions are appended in the same order as their parameters, because each `?` takes the
  // next entry of params. The values never become part of the SQL text.
  std::string sql = "SELECT `uuid` FROM `devices` WHERE `user_uuid` = ? AND `deleted_at` IS NULL";
  std::vector<sql::Param> params{rows::ToParam(owner)};
  if (only) {
    sql += " AND `uuid` = ?";
    params.push_back(rows::ToParam(*only));
  }
  if (keep) {
    sql += " AND `uuid` <> ?";
    params.push_back(rows::ToParam(*keep));
  }
  // The devices are listed first and then changed one at a time, in the order of their uuid, on
  // the lease that the caller's transaction uses.
  result::Result<std::vector<sql::Row>> devices =
      lease.Query(sql + " ORDER BY `uuid`", params, where);
  if (!devices) return devices.error();
  // Taken once, so all devices logged out together carry the same time.
  const sql::Param now = rows::ToParam(models::Time::Now());
  for (const sql::Row& device : *devices) {
    const sql::Param uuid = sql::Text(device.Text(0));
    // Both writes are needed: the new key stops the refresh tokens, and `deleted_at` takes the
    // device off the list. An error in either goes back to the caller, whose transaction then
    // undoes the devices already done.
    result::Result<std::int64_t> renewed = RenewRefreshKey(lease, uuid, now, where);
    if (!renewed) return renewed.error();
    const std::vector<sql::Param> retire{now, uuid};
    result::Result<std::int64_t> retired =
        lease.Exec("UPDATE `devices` SET `deleted_at` = ? WHERE `uuid` = ?", retire, where);
    if (!retired) return retired.error();
  }
  // May be 0, which is no error here: LogOutDevice turns it into "not found", while
  // LogOutOthersAfter reports it as a plain count.
  return static_cast<std::int64_t>(devices->size());
}

// One transaction: `first(lease)`, then every live device of the owner but `keep` logged out;
// returns how many. Nothing is written when either fails.
template <typename First>
result::Result<std::int64_t> LogOutOthersAfter(Engine& database, const uuid::UUID& owner,
                                               const uuid::UUID& keep, std::source_location where,
                                               First&& first) {
  // Set inside the transaction but returned only once that has succeeded, so a count is never
  // reported for work that was undone.
  std::int64_t count = 0;
  result::Status done = rows::InTransaction(
      database, where,
      [&](sql::Lease& lease) -> result::Status {
        // An error from `first` ends the transaction before any device is touched.
        if (result::Status ok = std::forward<First>(first)(lease); !ok) return ok;
        // `keep` is not checked against the owner: if it is no live device of this account it
        // excludes nothing, and all of the account's devices are logged out.
        result::Result<std::int64_t> logged_out = LogOut(lease, owner, std::nullopt, keep, where);
        if (!logged_out) return logged_out.error();
        count = *logged_out;
        return result::Ok();
      },
      sql::Locking::kImmediate);
  if (!done) return done.error();
  return count;
}

}  // namespace

// Lists the live devices, newest first; the uuid settles the order of those created at the same
// time. An account without any gets an empty list, not an error.
result::Result<std::vector<models::Device>> DBManager::AccountDevices(const uuid::UUID& owner) {
  // The column list and ReadRecord below both work from schema::Devices(), and the two must go on
  // using the same schema.
  const std::string sql = "SELECT " + rows::ColumnList(schema::Devices().table) +
                          " FROM `devices` WHERE `user_uuid` = ? AND `deleted_at` IS NULL"
                          " ORDER BY `created_at` DESC, `uuid`";
  const std::vector<sql::Param> params{rows::ToParam(owner)};
  result::Result<std::vector<sql::Row>> found =
      db->pool().Query(sql, params, std::source_location::current());
  if (!found) return found.error();
  std::vector<models::Device> devices;
  devices.reserve(found->size());
  for (const sql::Row& row : *found) {
    devices.push_back(rows::ReadRecord(schema::Devices(), row, db->dialect()));
  }
  return devices;
}

// Ownership and liveness are tested in the UPDATE itself, so there is no gap between a check and
// the write, and one statement is enough without a transaction.
result::Status DBManager::RenameDevice(const uuid::UUID& owner, const uuid::UUID& device,
                                       std::string_view name) {
  const std::vector<sql::Param> params{sql::Text(std::string(name)),
                                       rows::ToParam(models::Time::Now()), rows::ToParam(device),
                                       rows::ToParam(owner)};
  result::Result<std::int64_t> changed = db->pool().Exec(
      "UPDATE `devices` SET `name` = ?, `updated_at` = ? "
      "WHERE `uuid` = ? AND `user_uuid` = ? AND `deleted_at` IS NULL",
      params, std::source_location::current());
  if (!changed) return changed.error();
  // An unknown device, one of another account and one already logged out look the same to the
  // caller.
  if (*changed == 0) return ErrRecordNotFound();
  return result::Ok();
}

result::Status DBManager::LogOutDevice(const uuid::UUID& owner, const uuid::UUID& device) {
  // Taken outside the lambda so that the location names this method.
  const std::source_location here = std::source_location::current();
  return rows::InTransaction(
      *db, here,
      [&](sql::Lease& lease) -> result::Status {
        // The device goes in as `only` and nothing is kept. With the owner in the same query, the
        // result is 0 or more rows of this account and never another's device.
        result::Result<std::int64_t> done = LogOut(lease, owner, device, std::nullopt, here);
        if (!done) return done.error();
        if (*done == 0) return ErrRecordNotFound();
        return result::Ok();
      },
      sql::Locking::kImmediate);
}

// Uses the shared transaction with a first step that does nothing. Having no other device is a
// success with the count 0.
result::Result<std::int64_t> DBManager::LogOutOtherDevices(const uuid::UUID& owner,
                                                           const uuid::UUID& keep) {
  return LogOutOthersAfter(*db, owner, keep, std::source_location::current(),
                           [](sql::Lease&) { return result::Ok(); });
}

result::Result<std::int64_t> DBManager::ChangePassword(const uuid::UUID& owner,
                                                       std::string_view password,
                                                       const uuid::UUID& keep) {
  // Hashed before the transaction: bcrypt takes a while, and a refused password writes nothing.
  result::Result<std::string> hash = bcrypt::Hash(password, kBcryptCost);
  if (!hash) return hash.error();
  const std::source_location here = std::source_location::current();
  // The new password and the logouts stand or fall together: if a device cannot be logged out, the
  // old password stays in force. The count returned is that of the other devices.
  return LogOutOthersAfter(*db, owner, keep, here, [&](sql::Lease& lease) -> result::Status {
    const std::vector<sql::Param> params{sql::SecretText(*hash), rows::ToParam(models::Time::Now()),
                                         rows::ToParam(owner)};
    result::Result<std::int64_t> changed = lease.Exec(
        "UPDATE `users` SET `password` = ?, `updated_at` = ? "
        "WHERE `uuid` = ? AND `deleted_at` IS NULL",
        params, here);
    if (!changed) return changed.error();
    // No live account has this uuid. Returning the error here keeps the logouts from running.
    if (*changed == 0) return ErrRecordNotFound();
    return result::Ok();
  });
}

}  // namespace pixvale::db
