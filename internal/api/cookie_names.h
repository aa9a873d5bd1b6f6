#pragma once

#include <string_view>

namespace pixvale::api {

// The two cookies a login sets: the gate reads the first, the refresh the second.
inline constexpr std::string_view kAccessCookie = "AccessToken";
inline constexpr std::string_view kRefreshCookie = "RefreshToken";

}  // namespace pixvale::api
