/*
 * Builds and checks three-segment tokens signed with HMAC-SHA256. Verify and Check both split the
 * token, check the signature over the text as received, decode the payload, read the claim set and
 * compare its times with `now`; that order decides which failure is reported when several apply.
 * Check first looks in a per-thread table of tokens that already passed and on a hit goes straight
 * to the time comparison. ParseUnverified decodes all three segments but computes no HMAC, so its
 * claims are only what the token says of itself.
 */
#include "pkg/jws/jws.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/json/parse.hpp>
#include <openssl/crypto.h>

#include "pkg/jws/claim_set.h"
#include "pkg/jws/internal/hmac.h"
#include "pkg/jws/internal/recent_tokens.h"

namespace pixvale::jws {

namespace json = boost::json;
using result::Errc;
using result::Error;

namespace {

using detail::HmacSha256;
using detail::kMacSize;

// Views into the caller's token, which must outlive them.
struct Segments {
  std::string_view header;
  std::string_view payload;
  std::string_view signature;
  std::string_view signing_input;  // header "." payload, exactly as received
};

// For "a.b.c" the dots sit at 1 and 3, so the signing input is the first three characters, "a.b".
// Empty segments pass here: ".." splits into three empty ones, left to the later steps to judge.
result::Result<Segments> Split(std::string_view token) {
  const std::size_t first = token.find('.');
  // Without a first dot, first + 1 would wrap npos round to 0, so npos is carried on instead.
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return Error{Errc::kInvalidArgument,
                 "malformed token: expected three segments joined by \".\""};
  }
  return Segments{token.substr(0, first), token.substr(first + 1, second - first - 1),
                  token.substr(second + 1), token.substr(0, second)};
}

// Keeps the code of the failed step, so callers can still branch on it; only the message grows.
Error Prefixed(std::string_view step, const Error& error) {
  return Error{error.code, std::string(step) + error.message};
}

}  // namespace

// The payload is encoded as given, without a check that it is JSON.
result::Result<std::string> Sign(std::string_view payload_json, std::string_view key) {
  std::string token(kHeaderSegment);
  token.push_back('.');
  token += Base64URLEncode(payload_json);
  // At this point `token` is exactly header "." payload, the text the MAC must cover; the second
  // dot may only be added afterwards.
  auto mac = HmacSha256(key, token);
  if (!mac) return std::move(mac).error();
  token.push_back('.');
  token +=
      Base64URLEncode(std::string_view(reinterpret_cast<const char*>(mac->data()), mac->size()));
  return token;
}

// The claims are read before the signature segment is decoded, so a token bad in both reports the
// claims.
result::Result<Claims> ParseUnverified(std::string_view token) {
  auto segments = Split(token);
  if (!segments) return std::move(segments).error();
  auto header = Base64Decode(segments->header);
  if (!header) return Prefixed("malformed header segment: ", header.error());
  // With an error_code, parse reports bad text through `ec` instead of throwing.
  std::error_code ec;
  const json::value header_json =
      json::parse(json::string_view(header->data(), header->size()), ec);
  if (ec || !header_json.is_object()) {
    return Error{Errc::kInvalidArgument, "malformed header segment: no JSON object"};
  }
  auto payload = Base64Decode(segments->payload);
  if (!payload) return Prefixed("malformed payload segment: ", payload.error());
  auto claims = detail::ReadClaimSet(*payload);
  if (!claims) return std::move(claims).error();
  auto signature = Base64Decode(segments->signature);
  if (!signature) return Prefixed("malformed signature segment: ", signature.error());
  return claims;
}

namespace {

// Verifies the signature of a split token with `key`; `signature` is the buffer its segment is
// decoded into.
result::Status CheckSignature(const Segments& segments, std::string_view key,
                              std::string& signature) {
  // Decoding comes before the MAC, so undecodable signature text is reported as malformed, not as
  // a mismatch.
  result::Status decoded = Base64DecodeTo(segments.signature, signature);
  if (!decoded) return Prefixed("malformed signature segment: ", decoded.error());
  // An empty key ends here, with the kInvalidArgument of HmacSha256.
  auto expected = HmacSha256(key, segments.signing_input);
  if (!expected) return Prefixed("cannot compute signature: ", expected.error());
  // The length must be tested first: CRYPTO_memcmp reads kMacSize bytes from both sides, and a
  // shorter signature would be read past its end.
  if (signature.size() != kMacSize ||
      CRYPTO_memcmp(signature.data(), expected->data(), kMacSize) != 0) {
    return Error{Errc::kUnauthenticated, "signature mismatch"};
  }
  return result::Ok();
}

// Both callers run this only after CheckSignature has succeeded, so the payload of a forged token
// is not decoded.
result::Status DecodePayload(const Segments& segments, std::string& payload) {
  result::Status decoded = Base64DecodeTo(segments.payload, payload);
  if (!decoded) return Prefixed("malformed payload segment: ", decoded.error());
  return result::Ok();
}

// The decoded payload of a token whose signature `key` verifies.
result::Result<std::string> VerifiedPayload(std::string_view token, std::string_view key) {
  auto segments = Split(token);
  if (!segments) return std::move(segments).error();
  std::string signature;
  result::Status verified = CheckSignature(*segments, key, signature);
  if (!verified) return std::move(verified).error();
  std::string payload;
  result::Status decoded = DecodePayload(*segments, payload);
  if (!decoded) return std::move(decoded).error();
  return payload;
}

// The segments of the token being checked, decoded into buffers of the thread so that a check
// of a usual token allocates nothing; one grown past kKept by a huge token is let go after it.
class CheckBuffers {
 public:
  std::string signature;
  std::string payload;

  void Trim() {
    // Swapping with an empty string gives the storage back; clear() would keep the capacity.
    if (signature.capacity() > kKept) std::string().swap(signature);
    if (payload.capacity() > kKept) std::string().swap(payload);
  }

 private:
  static constexpr std::size_t kKept = 4096;
};

result::Status CheckTimes(const detail::ClaimTimes& times,
                          std::chrono::system_clock::time_point now) {
  // floor rounds towards the past, before the epoch too: 999.999 s becomes 999 and -0.5 s becomes
  // -1, where a cast would give 0.
  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  // exp is exclusive: with exp 1000 the token passes through 999.999 and fails from 1000 on.
  if (times.exp && !(second < *times.exp)) {
    return Error{Errc::kUnauthenticated, "exp not satisfied"};
  }
  // iat is inclusive: with iat 1000 the token passes from 1000 on.
  if (times.iat && second < *times.iat) {
    return Error{Errc::kUnauthenticated, "iat not satisfied"};
  }
  // nbf is exclusive: with nbf 1000 the first second that passes is 1001.
  if (times.nbf && !(second > *times.nbf)) {
    return Error{Errc::kUnauthenticated, "nbf not satisfied"};
  }
  return result::Ok();
}

}  // namespace

result::Result<Claims> Verify(std::string_view token, std::string_view key,
                              std::chrono::system_clock::time_point now) {
  auto payload = VerifiedPayload(token, key);
  if (!payload) return std::move(payload).error();
  auto claims = detail::ReadClaimSet(*payload);
  if (!claims) return std::move(claims).error();
  auto time = [&claims](std::string_view name) -> std::optional<std::chrono::sys_seconds> {
    auto value = claims->Get(name);
    if (!value) return std::nullopt;
    const auto* seconds = std::get_if<std::chrono::sys_seconds>(&*value);
    // ReadClaimSet stores every time claim as seconds, so this is never null.
    if (seconds == nullptr) return std::nullopt;
    return *seconds;
  };
  // The three values go into ClaimTimes by position and share one type, so a swapped pair would
  // still compile.
  result::Status current = CheckTimes({time("exp"), time("iat"), time("nbf")}, now);
  if (!current) return std::move(current).error();
  return claims;
}

result::Status Check(std::string_view token, std::string_view key,
                     std::chrono::system_clock::time_point now) {
  thread_local detail::RecentTokens recent;
  // An empty key skips the table and takes the full path, which refuses it.
  if (!key.empty()) {
    if (std::optional<detail::ClaimTimes> known = recent.Find(token, key)) {
      return CheckTimes(*known, now);
    }
  }
  auto segments = Split(token);
  if (!segments) return std::move(segments).error();
  thread_local CheckBuffers buffers;
  result::Status checked = CheckSignature(*segments, key, buffers.signature);
  if (checked) checked = DecodePayload(*segments, buffers.payload);
  if (checked) {
    auto times = detail::CheckClaimSet(buffers.payload);
    if (times) {
      // Entered before its times are checked, so a token that is expired or not yet valid is kept
      // too; this is sound because a hit runs CheckTimes again.
      recent.Enter(token, key, *times);
      checked = CheckTimes(*times, now);
    } else {
      checked = std::move(times).error();
    }
  }
  // Trimming waits until the claim set has been read out of the payload buffer. A failed check
  // gets here as well, so a huge forged token does not leave its buffers behind.
  buffers.Trim();
  return checked;
}

}  // namespace pixvale::jws
