#pragma once

// Revoking a device: a new random refresh key, so that the refresh tokens signed with the old
// one stop working. The operator's revocations and a person's own logouts share it.

#include <cstdint>
#include <source_location>

#include "pkg/result/result.h"
#include "pkg/sql/lease.h"

namespace pixvale::db {

// Gives the live device `device` (its UUID as a parameter) a new key, its update time `now`, on
// the caller's lease and transaction. Returns how many rows changed: 0 when no live device has
// the UUID.
result::Result<std::int64_t> RenewRefreshKey(sql::Lease& lease, const sql::Param& device,
                                             const sql::Param& now, std::source_location where);

}  // namespace pixvale::db
