/*
 * Keeps the waiting codes in a map under one mutex: Issue adds an entry with its challenge and
 * expiry, and Redeem takes the entry out before judging it. Callers pass in the time, so no clock
 * is read here. Stale entries are swept only when the map is full, which bounds its size without a
 * timer.
 */
#include "internal/api/app_codes.h"

#include <utility>

#include "pkg/oidc/oidc.h"

namespace pixvale::api {

// The caller must hold mutex_.
void AppCodes::DropStale(std::chrono::steady_clock::time_point now) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = it->second.expires <= now ? pending_.erase(it) : std::next(it);
  }
}

result::Result<std::string> AppCodes::Issue(const uuid::UUID& account, std::string challenge,
                                            std::chrono::steady_clock::time_point now) {
  result::Result<std::string> code = oidc::RandomToken();
  if (!code) return code.error();
  std::lock_guard lock(mutex_);
  if (pending_.size() >= kMaxWaiting) DropStale(now);
  if (pending_.size() >= kMaxWaiting) {
    return result::Error{result::Errc::kUnavailable, "too many app sign-ins wait"};
  }
  pending_[*code] = Pending{account, std::move(challenge), now + kLifetime};
  return code;
}

result::Result<uuid::UUID> AppCodes::Redeem(std::string_view code, std::string_view verifier,
                                            std::chrono::steady_clock::time_point now) {
  std::optional<Pending> pending;
  {
    // Finding and erasing under one lock means that two simultaneous calls cannot both get the
    // entry. The challenge is computed after the lock is released.
    std::lock_guard lock(mutex_);
    auto it = pending_.find(code);
    if (it != pending_.end()) {
      pending = std::move(it->second);
      pending_.erase(it);
    }
  }
  const result::Error refused{result::Errc::kUnauthenticated, "code refused"};
  // A code is stale from the very instant it expires, the same boundary as in DropStale.
  if (!pending || !(now < pending->expires)) return refused;
  result::Result<std::string> challenge = oidc::CodeChallenge(verifier);
  if (!challenge || *challenge != pending->challenge) return refused;
  return pending->account;
}

}  // namespace pixvale::api
