#pragma once

#include <source_location>
#include <string_view>
#include <utility>

#include "pkg/sql/trace.h"

namespace pixvale::sql {

// Runs `call(lease)` on a connection leased from `database` for one statement, `sql`. When no
// connection can be had, that is traced as the statement's failure and returned.
template <typename Database, typename Call>
auto OnLease(Database& database, std::string_view sql, const std::source_location& where,
             Call&& call) -> decltype(call(std::declval<typename Database::Lease&>())) {
  auto lease = database.Acquire(where);
  if (!lease) {
    TraceError(where, lease.error().message, 0.0, kNoCount, sql);
    return lease.error();
  }
  return std::forward<Call>(call)(*lease);
}

}  // namespace pixvale::sql
