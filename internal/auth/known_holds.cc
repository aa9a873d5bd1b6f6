/*
 * Keeps for each key the moment its hold ends, spread over shards that each have a lock of their
 * own. Remember stores now plus the hold, HeldFor turns that back into the seconds left and drops
 * an ended entry, and Forget removes one early.
 */
#include "internal/auth/known_holds.h"

#include <utility>

namespace pixvale::auth {

KnownHolds::KnownHolds(SteadyClock clock) : clock_(std::move(clock)) {}

std::optional<std::chrono::seconds> KnownHolds::HeldFor(std::string_view key) {
  const Clock::time_point now = Now();
  Shard& shard = ShardOf(key);
  std::lock_guard lock(shard.mu);
  const auto found = shard.ends.find(key);
  if (found == shard.ends.end()) return std::nullopt;
  if (now >= found->second) {
    shard.ends.erase(found);
    return std::nullopt;
  }
  // Rounded up, as the store rounds its own answer.
  return std::chrono::ceil<std::chrono::seconds>(found->second - now);
}

void KnownHolds::Remember(std::string_view key, std::chrono::seconds held) {
  // Such a hold is already over and would only take up room.
  if (held <= std::chrono::seconds(0)) return;
  const Clock::time_point now = Now();
  Shard& shard = ShardOf(key);
  std::lock_guard lock(shard.mu);
  // A key already present replaces its own entry and needs no room; only a new key causes the
  // sweep, and is given up when that frees nothing.
  if (shard.ends.size() >= kShardLimit && !shard.ends.contains(key)) {
    std::erase_if(shard.ends, [now](const auto& entry) { return now >= entry.second; });
    if (shard.ends.size() >= kShardLimit) return;
  }
  shard.ends.insert_or_assign(std::string(key), now + held);
}

void KnownHolds::Forget(std::string_view key) {
  Shard& shard = ShardOf(key);
  std::lock_guard lock(shard.mu);
  if (const auto found = shard.ends.find(key); found != shard.ends.end()) shard.ends.erase(found);
}

KnownHolds::Shard& KnownHolds::ShardOf(std::string_view key) {
  return shards_[std::hash<std::string_view>{}(key) % shards_.size()];
}

}  // namespace pixvale::auth
