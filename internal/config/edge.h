#pragma once

// The settings of a server at the internet's edge: which proxies it believes, when its cookies
// are Secure, the login throttle and the login events. Each is off unless its variable is set.

#include <chrono>
#include <cstdint>

#include "internal/config/env_lookup.h"
#include "pkg/netaddr/netaddr.h"
#include "pkg/result/result.h"

namespace pixvale::config {

enum class CookieSecure : std::uint8_t {
  kNever,   // no cookie carries Secure
  kAlways,  // every cookie does
  kAuto,    // those of requests that reached a trusted proxy over HTTPS
};

struct EdgeConfig {
  // TRUSTED_PROXIES: the peers believed about X-Forwarded-For and X-Forwarded-Proto.
  netaddr::TrustList TrustedProxies;
  // COOKIE_SECURE
  CookieSecure Cookies = CookieSecure::kNever;
  // LOGIN_FAILURE_LIMIT and LOGIN_ACCOUNT_FAILURE_LIMIT: refused logins allowed per client
  // address and per account name within the window; 0 for no limit.
  std::uint32_t LoginFailureLimit = 0;
  std::uint32_t LoginAccountFailureLimit = 0;
  // LOGIN_FAILURE_WINDOW
  std::chrono::seconds LoginFailureWindow{15 * 60};
  // LOGIN_EVENTS=on: one line per login outcome, naming the client's address.
  bool LoginEvents = false;

  bool ThrottleOn() const { return LoginFailureLimit > 0 || LoginAccountFailureLimit > 0; }
};

// The variables above, defaults where absent. kInvalidArgument naming the variable and its
// value when a value is not one the variable takes (the empty text included).
result::Result<EdgeConfig> ReadEdge(const EnvLookup& lookup);

}  // namespace pixvale::config
