#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/result/result.h"
#include "pkg/sql/sql.h"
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

// The statements of a pool on a connection leased for each one alone, as its Lease's members of
// the same names run them. A pool derives from LeasedStatements<itself> and has Acquire(where)
// and a Lease with Exec, Query and QueryRow.
template <typename Database>
class LeasedStatements {
 public:
  result::Result<std::int64_t> Exec(std::string_view sql, std::span<const Param> params,
                                    std::source_location where) {
    return OnLease(Self(), sql, where, [&](auto& lease) { return lease.Exec(sql, params, where); });
  }
  result::Result<std::vector<Row>> Query(std::string_view sql, std::span<const Param> params,
                                         std::source_location where, std::size_t max_rows = 0) {
    return OnLease(Self(), sql, where,
                   [&](auto& lease) { return lease.Query(sql, params, where, max_rows); });
  }
  result::Result<Row> QueryRow(std::string_view sql, std::span<const Param> params,
                               std::source_location where) {
    return OnLease(Self(), sql, where,
                   [&](auto& lease) { return lease.QueryRow(sql, params, where); });
  }

 private:
  Database& Self() { return static_cast<Database&>(*this); }
};

}  // namespace pixvale::sql
