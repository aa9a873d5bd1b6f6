/*
 * Verifies with the kept keys first and goes to the provider just when the key id is unknown and
 * the last attempt is old enough. The mutex guards the keys and the time of that attempt, and is
 * released around the fetch.
 */
#include "pkg/oidc/key_cache.h"

#include <utility>

namespace pixvale::oidc {

result::Status KeyCache::Refresh(std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard lock(mutex_);
    // Stamped before the fetch, so a failed attempt also starts the minute and an unreachable
    // provider is not asked for every token.
    fetched_ = now;
  }
  result::Result<std::vector<jws::PublicKey>> keys = fetch_();
  if (!keys) return keys.error();
  std::lock_guard lock(mutex_);
  keys_ = std::move(*keys);
  return result::Ok();
}

result::Result<boost::json::object> KeyCache::Verify(std::string_view token,
                                                     const IdTokenRules& rules,
                                                     std::chrono::steady_clock::time_point now) {
  auto verify = [&] {
    std::lock_guard lock(mutex_);
    return VerifyIdToken(token, keys_, rules);
  };
  result::Result<boost::json::object> claims = verify();
  if (claims || claims.error().code != result::Errc::kNotFound) return claims;
  bool recent = false;
  {
    std::lock_guard lock(mutex_);
    // Exactly one minute later is no longer recent. Before any fetch, fetched_ is empty and a
    // fetch is allowed.
    recent = fetched_ && now - *fetched_ < kRefetchInterval;
  }
  if (!recent) {
    if (result::Status fetched = Refresh(now); !fetched) return fetched.error();
    claims = verify();
  }
  if (!claims && claims.error().code == result::Errc::kNotFound) {
    // Callers thus see a plain refusal; kNotFound stays a signal inside the cache.
    return result::Error{result::Errc::kUnauthenticated, claims.error().message};
  }
  return claims;
}

}  // namespace pixvale::oidc
