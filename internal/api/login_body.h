#pragma once

#include <cstddef>
#include <string_view>

#include "internal/models/models.h"
#include "pkg/result/result.h"

namespace pixvale::api {

// The most body bytes the login route reads.
inline constexpr std::size_t kLoginBodyLimit = std::size_t{1} << 20;

// Reads the first JSON value of `body` (whatever follows is ignored) as login credentials.
// Nesting up to 10000 levels is accepted; invalid UTF-8 in the two texts reads as U+FFFD.
// kInvalidArgument for an empty, malformed or too deep body, or a value that is no object
// or null, or a member of the wrong type.
result::Result<models::APICredentials> DecodeAPICredentials(std::string_view body);

}  // namespace pixvale::api
