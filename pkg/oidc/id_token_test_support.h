#pragma once

// The rules and claims of a valid ID token, shared by the tests of the verifier and the keys.

#include <chrono>
#include <cstdint>

#include <boost/json/object.hpp>

#include "pkg/oidc/oidc.h"

namespace pixvale::oidc::testing_support {

inline constexpr std::int64_t kNow = 1800000000;

inline IdTokenRules Rules() {
  IdTokenRules rules;
  rules.issuer = "https://id.example.com";
  rules.client_id = "pixvale";
  rules.nonce = "n-1";
  rules.now = std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
  return rules;
}

// Claims that Rules() accepts.
inline boost::json::object Claims() {
  return {{"iss", "https://id.example.com"},
          {"aud", "pixvale"},
          {"sub", "alice-1"},
          {"exp", kNow + 300},
          {"iat", kNow},
          {"nonce", "n-1"}};
}

}  // namespace pixvale::oidc::testing_support
