#pragma once

// For tests: a fresh key pair of each algorithm, its public JWK, and compact JWS signed with it
// as an identity provider would sign them, by OpenSSL and the oracle's base64url alone.

#include <memory>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "pkg/jws/public_key.h"

struct evp_pkey_st;

namespace pixvale::tests {

class TestSigner {
 public:
  // A new key for `algorithm` (RSA 2048 for RS256 and PS256, P-256, Ed25519) named `key_id`;
  // aborts when OpenSSL cannot make one.
  TestSigner(jws::Algorithm algorithm, std::string key_id);

  // The public key as a JWK with "kid", "use": "sig" and "alg".
  boost::json::object PublicJWK() const;
  // header.payload.signature with the header {"alg", "kid", "typ": "JWT"} merged with `extra`
  // (whose members win) and the payload `payload_json` as given.
  std::string Sign(std::string_view payload_json, const boost::json::object& extra = {}) const;

  jws::Algorithm algorithm() const { return algorithm_; }
  const std::string& key_id() const { return key_id_; }

 private:
  jws::Algorithm algorithm_;
  std::string key_id_;
  std::shared_ptr<evp_pkey_st> key_;
};

// header.payload.signature signed with HMAC-SHA256 under `secret`, or with an empty signature
// for {"alg":"none"}: `header` is used as given.
std::string SignWithSecret(const boost::json::object& header, std::string_view payload_json,
                           std::string_view secret);

}  // namespace pixvale::tests
