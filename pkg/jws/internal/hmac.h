#pragma once

// HMAC-SHA256 of the tokens.

#include <array>
#include <cstddef>
#include <string_view>

#include "pkg/result/result.h"

namespace pixvale::jws::detail {

inline constexpr std::size_t kMacSize = 32;
using Mac = std::array<unsigned char, kMacSize>;

// HMAC-SHA256 of `data` under `key`. Thread-safe; each thread keeps the state of the last key it
// used. kInvalidArgument for an empty key, kInternal when hashing fails.
result::Result<Mac> HmacSha256(std::string_view key, std::string_view data);

}  // namespace pixvale::jws::detail
