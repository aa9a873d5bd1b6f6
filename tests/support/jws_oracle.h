#pragma once

// Compact JWS parts written and read by OpenSSL, apart from the code under test, so that a fault
// in the product's own base64url or signing cannot agree with itself in a test.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pixvale::tests {

// base64url without padding.
std::string Base64UrlEncode(std::string_view bytes);
// nullopt for a character outside the URL-safe alphabet (padding included) or a length that no
// encoding has.
std::optional<std::string> Base64UrlDecode(std::string_view text);
// The raw 32 bytes of HMAC-SHA256; empty, with a test failure, when OpenSSL fails.
std::string HmacSha256(std::string_view key, std::string_view data);
// The same with SHA-512 (64 bytes), for tokens that name another algorithm.
std::string HmacSha512(std::string_view key, std::string_view data);
// The dot-separated parts of a compact token, empty ones included.
std::vector<std::string> SplitToken(std::string_view token);

}  // namespace pixvale::tests
