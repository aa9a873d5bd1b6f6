#pragma once

#include <string_view>

namespace pixvale::api {

// The two cookies a login sets: the gate reads the first, the refresh the second.
inline constexpr std::string_view kAccessCookie = "AccessToken";
inline constexpr std::string_view kRefreshCookie = "RefreshToken";
// The sealed state of a single sign-on under way, between its start and its callback.
inline constexpr std::string_view kOidcStateCookie = "OidcState";

}  // namespace pixvale::api
