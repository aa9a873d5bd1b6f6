/*
 * Builds login bodies and signed tokens, and takes cookies and tokens apart again for the API
 * tests. Token text goes through SplitToken, whose decoded payload is matched against one exact
 * JSON form to yield Claims, while SignedWith recomputes the HMAC over the still encoded signing
 * input. The parsers answer with nullopt on a deviation and leave the verdict to the caller; only
 * ExpectEnvelope records expectations itself.
 */
#include "tests/e2e/api_forms.h"

#include <regex>

#include <gtest/gtest.h>

namespace pixvale::e2e {

// The arguments are pasted in without JSON escaping, so they must hold no quote, backslash or
// control character if the body is to be valid.
std::string LoginBody(std::string_view user, std::string_view password) {
  return "{\"user\":\"" + std::string(user) + "\",\"password\":\"" + std::string(password) + "\"}";
}

std::optional<Token> SplitToken(const std::string& text) {
  size_t a = text.find('.');
  // b ends up npos when either dot is missing, so one test covers both; a third dot is refused
  // too. In "hh.pp.ss", a is 2 and b is 5, which makes "hh.pp" the signing input.
  size_t b = a == std::string::npos ? a : text.find('.', a + 1);
  if (b == std::string::npos || text.find('.', b + 1) != std::string::npos) return std::nullopt;
  auto payload = Base64UrlDecode(text.substr(a + 1, b - a - 1));
  auto signature = Base64UrlDecode(text.substr(b + 1));
  if (!payload || !signature) return std::nullopt;
  return Token{text.substr(0, a), *payload, text.substr(0, b), *signature};
}

bool SignedWith(const Token& token, std::string_view key) {
  return token.signature == HmacSha256(key, token.signing_input);
}

std::string SignToken(std::string_view payload, std::string_view key) {
  const std::string signing_input = std::string(kHeaderSegment) + "." + Base64UrlEncode(payload);
  return signing_input + "." + Base64UrlEncode(HmacSha256(key, signing_input));
}

std::string CookieValue(const std::string& set_cookie, std::string_view name) {
  std::string prefix = std::string(name) + "=";
  // Searching backwards from position 0 can match only at the very start. For "A=xy; HttpOnly" and
  // name "A", the prefix is 2 long and end is 4, so two characters are taken.
  if (set_cookie.rfind(prefix, 0) != 0) return {};
  size_t end = set_cookie.find(';');
  return set_cookie.substr(prefix.size(),
                           end == std::string::npos ? std::string::npos : end - prefix.size());
}

std::optional<Claims> ParseAccessPayload(const std::string& payload) {
  const std::string uuid = kUuidPattern;
  std::smatch m;
  std::regex form("\\{\"aud\":\\[\"pixvale\"\\],\"did\":\"(" + uuid +
                  ")\",\"exp\":(\\d+),\"iat\":(\\d+),\"role\":\"User\",\"sub\":\"(" + uuid +
                  ")\"\\}");
  if (!std::regex_match(payload, m, form)) return std::nullopt;
  return Claims{m[1], std::stoll(m[2]), std::stoll(m[3]), m[4]};
}

std::optional<Claims> ParseRefreshPayload(const std::string& payload) {
  const std::string uuid = kUuidPattern;
  std::smatch m;
  std::regex with_exp("\\{\"aud\":\\[\"pixvale\"\\],\"did\":\"(" + uuid +
                      ")\",\"exp\":(\\d+),\"iat\":(\\d+),\"sub\":\"(" + uuid + ")\"\\}");
  if (std::regex_match(payload, m, with_exp)) {
    return Claims{m[1], std::stoll(m[2]), std::stoll(m[3]), m[4]};
  }
  // Without exp the groups move up by one: iat is group 2 and sub is group 3.
  std::regex without_exp("\\{\"aud\":\\[\"pixvale\"\\],\"did\":\"(" + uuid +
                         ")\",\"iat\":(\\d+),\"sub\":\"(" + uuid + ")\"\\}");
  if (std::regex_match(payload, m, without_exp)) {
    return Claims{m[1], std::nullopt, std::stoll(m[2]), m[3]};
  }
  return std::nullopt;
}

// Checks the form alone; whether the signature fits a key is left to SignedWith.
std::optional<Claims> AccessClaims(const std::string& token) {
  std::optional<Token> parts = SplitToken(token);
  if (!parts) return std::nullopt;
  return ParseAccessPayload(parts->payload);
}

void ExpectEnvelope(const Reply& reply, int status, const std::string& body) {
  EXPECT_EQ(reply.status, status);
  EXPECT_EQ(reply.Get("Content-Type"), kJsonType);
  EXPECT_EQ(reply.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply.body, body);
}

}  // namespace pixvale::e2e
