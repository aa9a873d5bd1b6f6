/*
 * Replaces one live device's refresh key with a single UPDATE on the caller's lease, so it commits
 * or rolls back together with the caller's other statements.
 */
#include "internal/db/refresh_keys.h"

#include <vector>

#include "pkg/uuid/uuid.h"

namespace pixvale::db {

result::Result<std::int64_t> RenewRefreshKey(sql::Lease& lease, const sql::Param& device,
                                             const sql::Param& now, std::source_location where) {
  // Each device its own key, as at creation.
  result::Result<uuid::UUID> key = uuid::NewRandom();
  if (!key) return key.error();
  // Bound by position: key, time, device, in the order of the placeholders below.
  const std::vector<sql::Param> params{sql::SecretText(key->String()), now, device};
  return lease.Exec(
      "UPDATE `devices` SET `refresh_key` = ?, `updated_at` = ? "
      "WHERE `uuid` = ? AND `deleted_at` IS NULL",
      params, where);
}

}  // namespace pixvale::db
