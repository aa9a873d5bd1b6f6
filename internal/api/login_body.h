#pragma once

#include <cstddef>
#include <string_view>

#include "internal/models/models.h"
#include "pkg/result/result.h"

namespace pixvale::api {

// The most body bytes the login route reads.
inline constexpr std::size_t kLoginBodyLimit = std::size_t{1} << 20;

// Reads the first JSON value of `body` (whatever follows is ignored) as login credentials.
// The members are read in order: each "user" or "password" member, in any letter case,
// overrides what came before, a null one empties its field, other members are ignored.
// Nesting up to 10000 levels is accepted; invalid UTF-8 in the two texts reads as U+FFFD.
// kInvalidArgument for an empty, malformed or too deep body, a value that is no object or
// null, or a "user" or "password" member that is no string or null wherever it stands.
result::Result<models::APICredentials> DecodeAPICredentials(std::string_view body);

}  // namespace pixvale::api
