#pragma once

// The exact forms of the login API's bodies, cookies and tokens, shared by the API tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/e2e/harness.h"

namespace pixvale::e2e {

inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr const char* kHeaderSegment = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";
inline constexpr const char* kUuidPattern =
    "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
inline constexpr const char* kInvalidCredentials = "{\"error\":\"Invalid credentials.\"}\n";
inline constexpr const char* kDatabaseError = "{\"error\":\"DB error. Unable to proceed.\"}\n";

std::string LoginBody(std::string_view user, std::string_view password);

// A token's three parts, the payload and signature decoded.
struct Token {
  std::string header;
  std::string payload;
  std::string signing_input;
  std::string signature;
};
std::optional<Token> SplitToken(const std::string& text);
bool SignedWith(const Token& token, std::string_view key);
// A token of the system's header and this payload, signed with key.
std::string SignToken(std::string_view payload, std::string_view key);

// The value of "NAME=value; HttpOnly" (or without attributes); empty for another cookie.
std::string CookieValue(const std::string& set_cookie, std::string_view name);

struct Claims {
  std::string did;
  std::optional<int64_t> exp;
  int64_t iat = 0;
  std::string sub;
};
// Parse the exact payload forms of the two token kinds; nullopt when it deviates.
std::optional<Claims> ParseAccessPayload(const std::string& payload);
std::optional<Claims> ParseRefreshPayload(const std::string& payload);
// The claims of an access token's text; nullopt when it is not one.
std::optional<Claims> AccessClaims(const std::string& token);

// Status, JSON content type, nosniff and the exact body.
void ExpectEnvelope(const Reply& reply, int status, const std::string& body);

}  // namespace pixvale::e2e
