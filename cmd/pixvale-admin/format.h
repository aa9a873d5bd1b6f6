#pragma once

#include <string>

#include "internal/models/time.h"

namespace pixvale::admin {

// RFC 3339 in UTC, whole seconds: "2026-12-21T03:21:05Z".
std::string UTCSeconds(const models::Time& time);

// "1 device" or "3 devices".
std::string Devices(std::int64_t count);

// Said whenever refresh keys change: what the change does not reach.
inline constexpr const char* kAccessTokensNote =
    "Access tokens already issued stay valid until they expire, within 2 hours.";

}  // namespace pixvale::admin
