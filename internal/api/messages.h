/*
 * Holds the fixed reply texts as compile-time views of string literals, which stay valid for the
 * whole process, so a handler can pass one to a JSON envelope or to the plain-text error without
 * owning any memory. The line feed at the end of a reply is added by those helpers and is not part
 * of the texts here.
 */
#pragma once

#include <string_view>

namespace pixvale::api {

// The messages of the API's replies; clients may compare them byte for byte.
inline constexpr std::string_view kMethodNotSupported = "Method is not supported.";
inline constexpr std::string_view kInvalidParameters = "Invalid parameters.";
// The app's code exchange gives this one text for a refused code, a vanished account and a session
// that could not be issued.
inline constexpr std::string_view kInvalidCredentials = "Invalid credentials.";
inline constexpr std::string_view kDatabaseError = "DB error. Unable to proceed.";
inline constexpr std::string_view kLoginSuccess = "Login success.";
inline constexpr std::string_view kLogoutSuccess = "Logout success.";
inline constexpr std::string_view kRefreshSuccess = "Refresh success.";
// Only with the login throttle on.
inline constexpr std::string_view kTooManyFailedLogins = "Too many failed logins. Try again later.";

// The account routes' (ACCOUNT_API=on).
inline constexpr std::string_view kCrossSiteRefused =
    "Refused: send application/json from this server's own origin.";
inline constexpr std::string_view kDeviceNotFound = "Device not found.";
inline constexpr std::string_view kWrongPassword = "The current password is wrong.";
inline constexpr std::string_view kPasswordKeptElsewhere =
    "This account's password is kept by its directory or single sign-on provider; change it "
    "there.";
inline constexpr std::string_view kDeviceRenamed = "Device renamed.";
inline constexpr std::string_view kDeviceLoggedOut = "Device logged out.";
inline constexpr std::string_view kOthersLoggedOut = "Other devices logged out.";
inline constexpr std::string_view kPasswordChanged = "Password changed.";

}  // namespace pixvale::api
