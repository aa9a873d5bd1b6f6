#pragma once

// What the tests check tokens against: OpenSSL's base64url and HMAC, and the clock.

#include <chrono>
#include <cstdint>

#include "tests/support/jws_oracle.h"

namespace pixvale::e2e {

using tests::Base64UrlDecode;
using tests::Base64UrlEncode;
using tests::HmacSha256;

// Seconds since the epoch, UTC.
inline int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace pixvale::e2e
