#pragma once

// The holds of the login throttle that a server has read from a shared store, kept in memory
// until they end. A key over its limit stays over it until its window ends (a held client's
// attempts are neither counted nor let in), so a hold once read can be answered again without
// asking the store, and without waiting: a flood from held addresses then costs no round trip.

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/auth/failure_counts.h"
#include "internal/auth/string_hash.h"

namespace pixvale::auth {

class KnownHolds {
 public:
  // Without `clock` it uses std::chrono::steady_clock.
  explicit KnownHolds(SteadyClock clock = {});

  // How long `key` is still held, when a hold of it is known and has not ended.
  std::optional<std::chrono::seconds> HeldFor(std::string_view key);
  // `key` is held for `held` from now. Past the bound on keys, holds that have not ended are not
  // kept (they are read from the store again).
  void Remember(std::string_view key, std::chrono::seconds held);
  // `key`'s refusals were cleared.
  void Forget(std::string_view key);

  // Per shard; 32 shards.
  static constexpr std::size_t kShardLimit = 2048;

 private:
  using Clock = std::chrono::steady_clock;
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::string, Clock::time_point, StringHash, std::equal_to<>> ends;
  };

  Clock::time_point Now() const { return clock_ ? clock_() : Clock::now(); }
  Shard& ShardOf(std::string_view key);

  SteadyClock clock_;
  std::array<Shard, 32> shards_;
};

}  // namespace pixvale::auth
