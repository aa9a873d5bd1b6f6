/*
 * Lists live devices and gives them new refresh keys for the operator. A listing does all its
 * reads on one leased connection, while both revoking methods work inside
 * admin::InWriteTransaction, where an error returned by the body abandons every key already
 * changed. Single devices go straight to RenewRefreshKey; a whole account goes through
 * admin::RenewRefreshKeys, which the password change and the account deletion also call with their
 * own lease.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "internal/db/admin_database.h"
#include "internal/db/admin_rows.h"
#include "internal/db/refresh_keys.h"
#include "internal/db/rows.h"
#include "pkg/uuid/uuid.h"

namespace pixvale::db {
namespace admin {

// Runs on the caller's lease, so the new keys stand or fall with the caller's other writes. An
// account with three live devices gives 3; one with none gives 0 and no error.
result::Result<std::int64_t> RenewRefreshKeys(sql::Lease& lease, const uuid::UUID& owner,
                                              std::source_location where) {
  const std::vector<sql::Param> owner_param{rows::ToParam(owner)};
  result::Result<std::vector<sql::Row>> devices = lease.Query(
      "SELECT `uuid` FROM `devices` WHERE `user_uuid` = ? AND `deleted_at` IS NULL ORDER BY `uuid`",
      owner_param, where);
  if (!devices) return devices.error();
  // Taken once before the loop, so that every device of the call is stamped with the same time.
  const sql::Param now = rows::ToParam(models::Time::Now());
  for (const sql::Row& device : *devices) {
    result::Result<std::int64_t> changed =
        RenewRefreshKey(lease, sql::Text(device.Text(0)), now, where);
    if (!changed) return changed.error();
  }
  return static_cast<std::int64_t>(devices->size());
}

}  // namespace admin

namespace {

result::Error NoAccount(std::string_view username) {
  return result::Error{result::Errc::kNotFound, "no " + admin::Quoted("user", username)};
}

}  // namespace

// An empty `username` means no filter. A name that is given is resolved first, so that an unknown
// account is an error and not an empty list.
result::Result<std::vector<models::Device>> AdminDatabase::LiveDevices(std::string_view username) {
  const std::source_location here = std::source_location::current();
  result::Result<sql::Lease> lease = db->pool().Acquire(here);
  if (!lease) return lease.error();
  std::vector<sql::Param> params;
  // The LEFT JOIN keeps devices whose owner row is missing and serves only the ordering; the
  // owners' columns come from the second query. The "d." prefix is needed because both tables have
  // columns such as `uuid` and `deleted_at`.
  std::string sql = "SELECT " + rows::ColumnList(schema::Devices().table, "d.") +
                    " FROM `devices` d LEFT JOIN `users` u ON u.`uuid` = d.`user_uuid`"
                    " WHERE d.`deleted_at` IS NULL";
  if (!username.empty()) {
    result::Result<std::optional<models::User>> owner =
        admin::FindAccount(*lease, db->dialect(), username, here);
    if (!owner) return owner.error();
    if (!*owner) return NoAccount(username);
    sql += " AND d.`user_uuid` = ?";
    params.push_back(rows::ToParam((*owner)->UUID));
  }
  sql += " ORDER BY u.`username`, d.`created_at`, d.`uuid`";
  result::Result<std::vector<sql::Row>> found = lease->Query(sql, params, here);
  if (!found) return found.error();

  // Reads every account, soft-deleted ones included, so that owners are looked up in memory
  // instead of by one query per device.
  result::Result<std::vector<sql::Row>> accounts =
      lease->Query("SELECT " + rows::ColumnList(schema::Users().table) + " FROM `users`", {}, here);
  if (!accounts) return accounts.error();
  std::map<uuid::UUID, models::User> owners;
  for (const sql::Row& row : *accounts) {
    models::User user = rows::ReadRecord(schema::Users(), row, db->dialect());
    owners.emplace(user.UUID, std::move(user));
  }

  std::vector<models::Device> devices;
  for (const sql::Row& row : *found) {
    models::Device device = rows::ReadRecord(schema::Devices(), row, db->dialect());
    auto owner = owners.find(device.User.UUID);
    // The device row supplies just the key for the lookup. An owner that is not found becomes an
    // empty User, so the dangling UUID does not reach the caller.
    device.User = owner != owners.end() ? owner->second : models::User{};
    devices.push_back(std::move(device));
  }
  return devices;
}

result::Result<std::int64_t> AdminDatabase::RevokeDevices(std::vector<uuid::UUID> devices) {
  std::sort(devices.begin(), devices.end());
  // std::unique drops only neighbouring duplicates, hence the sort before it: B, A, B becomes A, B
  // and the method returns 2.
  devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
  const std::source_location here = std::source_location::current();
  result::Status done = admin::InWriteTransaction(*db, here, [&](sql::Lease& lease) {
    const sql::Param now = rows::ToParam(models::Time::Now());
    for (const uuid::UUID& device : devices) {
      result::Result<std::int64_t> changed =
          RenewRefreshKey(lease, rows::ToParam(device), now, here);
      if (!changed) return result::Status(changed.error());
      // No changed row means that no live device has this UUID. Returning the error also undoes
      // the keys renewed earlier in the loop.
      if (*changed == 0) {
        return result::Status(
            result::Error{result::Errc::kNotFound, "no live device " + device.String()});
      }
    }
    return result::Ok();
  });
  if (!done) return done.error();
  return static_cast<std::int64_t>(devices.size());
}

result::Result<std::int64_t> AdminDatabase::RevokeDevicesOf(std::string_view username) {
  const std::source_location here = std::source_location::current();
  // Lives outside the body because the body can return only a Status; it is read only after the
  // transaction has succeeded.
  std::int64_t revoked = 0;
  result::Status done = admin::InWriteTransaction(*db, here, [&](sql::Lease& lease) {
    result::Result<std::optional<models::User>> owner =
        admin::FindAccount(lease, db->dialect(), username, here);
    if (!owner) return result::Status(owner.error());
    if (!*owner) return result::Status(NoAccount(username));
    result::Result<std::int64_t> renewed = admin::RenewRefreshKeys(lease, (*owner)->UUID, here);
    if (!renewed) return result::Status(renewed.error());
    revoked = *renewed;
    return result::Ok();
  });
  if (!done) return done.error();
  return revoked;
}

}  // namespace pixvale::db
