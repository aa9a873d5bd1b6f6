#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "internal/db/engine.h"
#include "internal/db/rows.h"
#include "internal/models/models.h"
#include "pkg/result/result.h"

// Statements the operator's operations share; each runs on the caller's leased connection.
namespace pixvale::db::admin {

// The account with the user name, live or soft-deleted (the name is unique among both);
// nullopt when there is none. A miss is not traced as an error.
result::Result<std::optional<models::User>> FindAccount(sql::Lease& lease, const Dialect& dialect,
                                                        std::string_view username,
                                                        std::source_location where);

// Gives every live device of `owner` a new random refresh key; returns how many.
result::Result<std::int64_t> RenewRefreshKeys(sql::Lease& lease, const uuid::UUID& owner,
                                              std::source_location where);

// Each operator's write is one transaction that takes the write lock at once: it reads before
// it writes, and the server's writers in another process must not make its upgrade fail.
template <typename Body>
result::Status InWriteTransaction(Engine& database, std::source_location where, Body&& body) {
  return rows::InTransaction(database, where, std::forward<Body>(body), sql::Locking::kImmediate);
}

// "user \"NAME\"" for messages.
std::string Quoted(std::string_view kind, std::string_view name);

}  // namespace pixvale::db::admin
