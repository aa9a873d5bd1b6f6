/*
 * Decides whether an ID token may be believed, and makes the random and hashed texts that a login
 * with PKCE needs. VerifyIdToken splits the token, checks its signature, and then parses the
 * payload and checks the claims one after the other, stopping at the first failure. The error code
 * carries meaning for the caller: kNotFound asks for fresh keys, while kUnauthenticated is a final
 * refusal. The functions keep no state; keys, rules and the current time all come in as arguments.
 */
#include <cmath>
#include <optional>
#include <system_error>

#include <boost/json/parse.hpp>

#include "pkg/jws/jws.h"
#include "pkg/jws/sealed.h"
#include "pkg/oidc/oidc.h"

namespace pixvale::oidc {

namespace {

namespace json = boost::json;
using result::Errc;
using result::Error;

Error Refused(std::string message) {
  return Error{Errc::kUnauthenticated, "ID token refused: " + std::move(message)};
}

// Unlike an empty string, nullopt tells a missing or non-text claim apart from one that is present
// but empty. Comparing it with a plain string gives unequal, so a missing claim fails an equality
// check even when the expected value is empty.
std::optional<std::string> Text(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// A NumericDate: whole seconds, a fraction dropped.
std::optional<std::chrono::sys_seconds> Time(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  if (value == nullptr) return std::nullopt;
  double seconds = 0;
  if (value->is_int64()) {
    seconds = static_cast<double>(value->get_int64());
  } else if (value->is_uint64()) {
    seconds = static_cast<double>(value->get_uint64());
  } else if (value->is_double()) {
    seconds = value->get_double();
  } else {
    return std::nullopt;
  }
  // Beyond any date a clock reaches: refused rather than overflowing.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return std::nullopt;
  // The limit above keeps the value far inside the range of int64, where the cast is defined. The
  // cast cuts toward zero: 1800000000.9 becomes 1800000000.
  return std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}

// The algorithm comes from the token's own header, so it is matched against the known names first,
// and then against the rules for HS256 or the type of the key for the others.
result::Status CheckSignature(const jws::SignedToken& token,
                              const std::vector<jws::PublicKey>& keys, const IdTokenRules& rules) {
  std::optional<jws::Algorithm> algorithm = jws::AlgorithmNamed(token.algorithm);
  if (!algorithm) return Refused("algorithm " + token.algorithm + " not accepted");
  // HS256 is settled here, with the client secret, and returns before the loop: a public key can
  // thus never serve as the shared secret.
  if (*algorithm == jws::Algorithm::kHS256) {
    if (rules.client_secret.empty() || !rules.hs256_allowed) {
      return Refused("algorithm HS256 not accepted");
    }
    result::Status verified =
        jws::VerifyHS256(rules.client_secret, token.signing_input, token.signature);
    if (!verified) return Refused("signature mismatch");
    return result::Ok();
  }
  // Records whether some key was a candidate at all, which separates an unknown key id from a bad
  // signature.
  bool named = false;
  for (const jws::PublicKey& key : keys) {
    if (!token.key_id.empty() && key.id() != token.key_id) continue;
    named = true;
    // A key with the right id but the wrong type still counts as named, so the result is a refusal
    // and not a reason to fetch the keys again.
    if (!key.Fits(*algorithm)) continue;
    if (key.Verify(*algorithm, token.signing_input, token.signature)) return result::Ok();
    // With a key id only that key may verify; without one, each fitting key is tried.
    if (!token.key_id.empty()) return Refused("signature mismatch");
  }
  // Also reached when `keys` is empty, even for a token without a key id, so a cache that holds
  // nothing yet gets a chance to fill.
  if (!named) return Error{Errc::kNotFound, "ID token refused: unknown key id " + token.key_id};
  return Refused("no key verifies the signature");
}

// Accepts aud as one string or as a list of strings. Absent, or of any other type, it leaves the
// list empty and fails as not ours.
result::Status CheckAudience(const json::object& claims, const IdTokenRules& rules) {
  const json::value* aud = claims.if_contains("aud");
  std::vector<std::string> audiences;
  if (aud != nullptr && aud->is_string()) audiences.emplace_back(aud->get_string());
  if (aud != nullptr && aud->is_array()) {
    for (const json::value& entry : aud->get_array()) {
      if (!entry.is_string()) return Refused("malformed aud");
      audiences.emplace_back(entry.get_string());
    }
  }
  bool ours = false;
  for (const std::string& audience : audiences) ours = ours || audience == rules.client_id;
  if (!ours) return Refused("aud does not hold the client id");
  const std::optional<std::string> azp = Text(claims, "azp");
  // contains catches an azp that is not text: Text gives nullopt for it, which differs from the
  // client id. With aud ["photos", "pixvale"] and no azp, the size alone demands one, and the
  // token is refused.
  if ((audiences.size() > 1 || claims.contains("azp")) && azp != rules.client_id) {
    return Refused("azp is not the client id");
  }
  return result::Ok();
}

}  // namespace

result::Result<json::object> VerifyIdToken(std::string_view token,
                                           const std::vector<jws::PublicKey>& keys,
                                           const IdTokenRules& rules) {
  result::Result<jws::SignedToken> split = jws::SplitSigned(token);
  if (!split) return split.error();
  // The signature comes before the payload is parsed, so no claim is acted on until its signer is
  // known.
  if (result::Status signed_by = CheckSignature(*split, keys, rules); !signed_by) {
    return signed_by.error();
  }
  std::error_code ec;
  json::value payload =
      json::parse(json::string_view(split->payload.data(), split->payload.size()), ec);
  if (ec || !payload.is_object()) return Refused("payload is no JSON object");
  json::object& claims = payload.get_object();

  if (Text(claims, "iss") != rules.issuer) return Refused("iss is not the issuer");
  if (result::Status audience = CheckAudience(claims, rules); !audience) return audience.error();
  // Rounded down to whole seconds, the unit of the claims.
  const auto now = std::chrono::floor<std::chrono::seconds>(rules.now);
  const std::optional<std::chrono::sys_seconds> exp = Time(claims, "exp");
  // Equality counts as expired: with exp 1800000000 the last accepted second is 1799999999. No
  // allowance is made for a slow clock.
  if (!exp || !(now < *exp)) return Refused("expired");
  const std::optional<std::chrono::sys_seconds> iat = Time(claims, "iat");
  // The limit itself still passes: with the default of 300, an iat 300 seconds ahead is accepted
  // and 301 is refused.
  if (!iat || *iat > now + rules.max_iat_ahead) return Refused("issued in the future");
  if (Text(claims, "nonce") != rules.nonce) return Refused("nonce mismatch");
  const std::optional<std::string> sub = Text(claims, "sub");
  if (!sub || sub->empty()) return Refused("no sub");
  // claims refers into the local payload, so it is moved out explicitly instead of copied.
  return std::move(claims);
}

// The digest is encoded as raw bytes, not as hexadecimal text; a failure of the hash is passed on.
result::Result<std::string> CodeChallenge(std::string_view verifier) {
  result::Result<std::string> digest = jws::Sha256(verifier);
  if (!digest) return digest.error();
  return jws::Base64URLEncode(*digest);
}

// The ranges are spelled out because std::isalnum depends on the locale.
bool IsCodeVerifier(std::string_view verifier) {
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  for (char c : verifier) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (!unreserved) return false;
  }
  return true;
}

// 32 bytes encode to 43 characters without padding, exactly the shortest length IsCodeVerifier
// accepts.
result::Result<std::string> RandomToken() {
  result::Result<std::string> bytes = jws::RandomBytes(32);
  if (!bytes) return bytes.error();
  return jws::Base64URLEncode(*bytes);
}

}  // namespace pixvale::oidc
