#pragma once

// Compact JWS with HMAC-SHA256 (the only algorithm: the header is never read).

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "pkg/result/result.h"

namespace pixvale::jws {

// The claim set of a token. "sub", "iss", "jti" hold text; "aud" a list of texts; "exp", "iat",
// "nbf" instants (whole seconds); every other claim its JSON value.
class Claims {
 public:
  using Value = std::variant<std::string, std::vector<std::string>, std::chrono::sys_seconds,
                             boost::json::value>;

  // The claim's value, nullopt when absent.
  std::optional<Value> Get(std::string_view name) const;
  // The claim as text: held as text or as a JSON string; nullopt when absent or of another kind.
  std::optional<std::string> GetString(std::string_view name) const;
  void Set(std::string name, Value value);
  const std::map<std::string, Value, std::less<>>& values() const { return values_; }

 private:
  std::map<std::string, Value, std::less<>> values_;
};

// The claim set as compact JSON, members in ascending byte order of their names, times as
// integers. kInternal when a JSON value cannot be written.
result::Result<std::string> EncodePayload(const Claims& claims);

// The one header segment of every token: base64url of {"alg":"HS256","typ":"JWT"}.
inline constexpr std::string_view kHeaderSegment = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

// header.payload.signature, with the fixed header {"alg":"HS256","typ":"JWT"}.
// kInvalidArgument for an empty key, kInternal when the HMAC cannot be computed.
result::Result<std::string> Sign(std::string_view payload_json, std::string_view key);

// Splits and decodes without checking the signature: three segments, each decodable, the first
// a JSON object, the second a claim set. Used to find the key a token names.
result::Result<Claims> ParseUnverified(std::string_view token);

// Verifies the signature with `key` (constant time), reads the claims, then checks exp, iat and
// nbf against `now` in whole seconds. The error message names the failed step; the time checks
// fail with "exp not satisfied", "iat not satisfied", "nbf not satisfied" (kUnauthenticated, as
// a signature mismatch); malformed text or claims and an empty key give kInvalidArgument.
result::Result<Claims> Verify(std::string_view token, std::string_view key,
                              std::chrono::system_clock::time_point now);

// Verify without keeping the claims: the same checks, failures and messages, at less cost.
result::Status Check(std::string_view token, std::string_view key,
                     std::chrono::system_clock::time_point now);

// base64url without padding; decoding takes either alphabet, with or without padding.
std::string Base64URLEncode(std::string_view bytes);
result::Result<std::string> Base64Decode(std::string_view text);
// The same into `out`, whose earlier content is replaced and whose storage is reused; on
// failure `out` holds nothing of meaning.
result::Status Base64DecodeTo(std::string_view text, std::string& out);

}  // namespace pixvale::jws
