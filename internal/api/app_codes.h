#pragma once

// The one-time codes that hand a single sign-on over to an app: issued at the callback in place
// of cookies, redeemed once by the app with the PKCE verifier of the challenge it began with.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/result/result.h"
#include "pkg/uuid/uuid.h"

namespace pixvale::api {

// Thread-safe. Held in memory: an app redeems its code at the server that issued it, within a
// minute.
class AppCodes {
 public:
  static constexpr auto kLifetime = std::chrono::seconds(60);
  // At most this many codes wait at once; beyond, Issue refuses.
  static constexpr std::size_t kMaxWaiting = 10000;

  // A fresh random code for the account, bound to the S256 `challenge`. kUnavailable when too
  // many wait, kInternal when the random source fails.
  result::Result<std::string> Issue(const uuid::UUID& account, std::string challenge,
                                    std::chrono::steady_clock::time_point now);
  // The account of the code, which is spent whatever the outcome. kUnauthenticated for an
  // unknown, spent or stale code, or a verifier whose challenge is not the one bound to it.
  result::Result<uuid::UUID> Redeem(std::string_view code, std::string_view verifier,
                                    std::chrono::steady_clock::time_point now);

 private:
  struct Pending {
    uuid::UUID account;
    std::string challenge;
    std::chrono::steady_clock::time_point expires;
  };
  void DropStale(std::chrono::steady_clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, Pending, std::less<>> pending_;
};

}  // namespace pixvale::api
