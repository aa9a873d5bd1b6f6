#pragma once

#include <string_view>

namespace pixvale::api {

// The messages of the API's replies; clients may compare them byte for byte.
inline constexpr std::string_view kMethodNotSupported = "Method is not supported.";
inline constexpr std::string_view kInvalidParameters = "Invalid parameters.";
inline constexpr std::string_view kInvalidCredentials = "Invalid credentials.";
inline constexpr std::string_view kDatabaseError = "DB error. Unable to proceed.";
inline constexpr std::string_view kLoginSuccess = "Login success.";
inline constexpr std::string_view kLogoutSuccess = "Logout success.";
inline constexpr std::string_view kRefreshSuccess = "Refresh success.";
// Only with the login throttle on.
inline constexpr std::string_view kTooManyFailedLogins = "Too many failed logins. Try again later.";

}  // namespace pixvale::api
