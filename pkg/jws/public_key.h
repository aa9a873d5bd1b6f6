#pragma once

// Public keys of JSON Web Keys (RFC 7517) and the signatures of compact JWS made with them:
// RS256, PS256, ES256 and EdDSA (Ed25519), and HS256 with a shared secret.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "pkg/result/result.h"

struct evp_pkey_st;

namespace pixvale::jws {

enum class Algorithm { kRS256, kPS256, kES256, kEdDSA, kHS256 };

// The algorithm a JWS "alg" names; nullopt for any other ("none", "HS384", ...).
std::optional<Algorithm> AlgorithmNamed(std::string_view name);
std::string_view AlgorithmName(Algorithm algorithm);

// One verification key. Immutable; copies share the key, and use from many threads is safe.
class PublicKey {
 public:
  // The "kid", empty when the key has none.
  const std::string& id() const { return id_; }
  // Whether a signature of `algorithm` can be made by this key: the key type fits (RSA of at
  // least 2048 bits for RS256 and PS256, P-256 for ES256, Ed25519 for EdDSA) and the key's own
  // "alg", when given, names it. Never for HS256.
  bool Fits(Algorithm algorithm) const;
  // kUnauthenticated when `signature` over `signing_input` is not this key's for `algorithm`
  // (or the key does not fit it).
  result::Status Verify(Algorithm algorithm, std::string_view signing_input,
                        std::string_view signature) const;

 private:
  friend result::Result<PublicKey> PublicKeyFromJWK(const boost::json::object& jwk);
  std::shared_ptr<evp_pkey_st> key_;
  std::string id_;
  std::string type_;                    // "RSA", "EC" (P-256) or "OKP" (Ed25519)
  std::optional<Algorithm> algorithm_;  // the JWK's "alg" when it names a known one
  bool foreign_algorithm_ = false;      // the JWK's "alg" names an algorithm not known here
};

// A key from its JWK: kty "RSA" (n, e), "EC" with crv "P-256" (x, y) or "OKP" with crv
// "Ed25519" (x), the members base64url. kInvalidArgument naming what is missing or malformed,
// or the key type or curve that is not supported.
result::Result<PublicKey> PublicKeyFromJWK(const boost::json::object& jwk);

// The signature keys of a JWK Set ({"keys": [...]}): keys marked "use" other than "sig" and
// keys of types not supported are skipped; a supported key that is malformed fails the set.
// kInvalidArgument for text that is no JWK Set.
result::Result<std::vector<PublicKey>> ParseJWKS(std::string_view json_text);

// Whether `signature` is the HMAC-SHA256 of `signing_input` under `secret` (constant time);
// kUnauthenticated when not.
result::Status VerifyHS256(std::string_view secret, std::string_view signing_input,
                           std::string_view signature);

// A compact JWS taken apart, nothing verified yet.
struct SignedToken {
  boost::json::object header;
  std::string algorithm;  // the header's "alg"
  std::string key_id;     // the header's "kid", empty when absent
  std::string payload;    // decoded
  std::string signature;  // decoded
  std::string signing_input;
};

// Three base64url segments, the first a JSON object with a text "alg" (and "kid" text when
// present). kInvalidArgument otherwise.
result::Result<SignedToken> SplitSigned(std::string_view token);

}  // namespace pixvale::jws
