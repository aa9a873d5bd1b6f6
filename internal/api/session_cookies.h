#pragma once

#include <string>
#include <string_view>

namespace pixvale::api {

// The Set-Cookie value of a session token, as every login sets it.
std::string SessionCookie(std::string_view name, std::string_view token);

}  // namespace pixvale::api
