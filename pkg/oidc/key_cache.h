#pragma once

// A provider's signing keys, kept and fetched again for a key id not seen before, at most once a
// minute: a key rotated within the last minute is refused until then, so that tokens with
// made-up key ids cannot turn into a stream of requests to the provider.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "pkg/jws/public_key.h"
#include "pkg/oidc/oidc.h"
#include "pkg/result/result.h"

namespace pixvale::oidc {

// Thread-safe; `fetch` runs without the lock held, and may block.
class KeyCache {
 public:
  using Fetch = std::function<result::Result<std::vector<jws::PublicKey>>()>;
  static constexpr auto kRefetchInterval = std::chrono::minutes(1);

  explicit KeyCache(Fetch fetch) : fetch_(std::move(fetch)) {}

  // Fetches the keys now, replacing the kept ones when the fetch succeeds.
  result::Status Refresh(std::chrono::steady_clock::time_point now);
  // VerifyIdToken with the kept keys; for an unknown key id the keys are fetched again when the
  // last fetch is a minute old, and the token verified once more. An unknown key id that stays
  // unknown is kUnauthenticated; a failed fetch its error.
  result::Result<boost::json::object> Verify(std::string_view token, const IdTokenRules& rules,
                                             std::chrono::steady_clock::time_point now);

 private:
  const Fetch fetch_;
  std::mutex mutex_;
  std::vector<jws::PublicKey> keys_;
  std::optional<std::chrono::steady_clock::time_point> fetched_;
};

}  // namespace pixvale::oidc
