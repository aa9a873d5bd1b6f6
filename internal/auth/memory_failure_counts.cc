/*
 * Counts refusals in this process. A key's hash picks a shard, whose lock guards its map of
 * windows and its sweep threshold. Add opens a window, counts in it or replaces an ended one, and
 * HeldFor compares the count with the caller's limit. No timer removes ended windows: they are
 * ignored when read and dropped when a crowded shard takes a new key.
 */
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "internal/auth/failure_counts.h"
#include "internal/auth/string_hash.h"

namespace pixvale::auth {

namespace {

using Clock = std::chrono::steady_clock;

// Enough that logins from many threads seldom meet on one lock.
constexpr std::size_t kShards = 32;
// A shard drops its ended windows when it grows past this, then past twice what remained.
constexpr std::size_t kFirstSweep = 1024;

// Ends at `opened` plus the window length; later refusals raise the count but do not move the end.
struct Window {
  Clock::time_point opened;
  std::uint32_t refusals = 0;
};

struct Shard {
  std::mutex mu;
  std::unordered_map<std::string, Window, StringHash, std::equal_to<>> windows;
  std::size_t next_sweep = kFirstSweep;
};

class MemoryFailureCounts final : public FailureCounts {
 public:
  MemoryFailureCounts(std::chrono::seconds window, SteadyClock clock)
      : window_(window), clock_(std::move(clock)) {}

  result::Result<std::chrono::seconds> HeldFor(std::string_view key, std::uint32_t limit,
                                               db::Wait) override {
    const Clock::time_point now = Now();
    Shard& shard = ShardOf(key);
    std::lock_guard lock(shard.mu);
    const auto found = shard.windows.find(key);
    if (found == shard.windows.end()) return std::chrono::seconds(0);
    const Clock::time_point ends = found->second.opened + window_;
    // Reaching the limit is enough to be held: with a limit of 3, the third refusal does it. A
    // limit of 0 would hold any key with an open window; LoginThrottle answers that case before
    // asking.
    if (now >= ends || found->second.refusals < limit) return std::chrono::seconds(0);
    // Rounded up: a client that waits as long as it is told is under its limit again.
    return std::chrono::ceil<std::chrono::seconds>(ends - now);
  }

  result::Status Add(std::string_view key) override {
    const Clock::time_point now = Now();
    Shard& shard = ShardOf(key);
    std::lock_guard lock(shard.mu);
    auto found = shard.windows.find(key);
    if (found == shard.windows.end()) {
      // Only a new key makes the map grow, so only this branch needs to sweep.
      if (shard.windows.size() >= shard.next_sweep) Sweep(shard, now);
      shard.windows.emplace(std::string(key), Window{now, 1});
    } else if (now >= found->second.opened + window_) {
      found->second = Window{now, 1};
    } else {
      ++found->second.refusals;
    }
    return result::Ok();
  }

  result::Status Clear(std::string_view key) override {
    Shard& shard = ShardOf(key);
    std::lock_guard lock(shard.mu);
    const auto found = shard.windows.find(key);
    if (found != shard.windows.end()) shard.windows.erase(found);
    return result::Ok();
  }

 private:
  Clock::time_point Now() const { return clock_ ? clock_() : Clock::now(); }

  Shard& ShardOf(std::string_view key) { return shards_[StringHash{}(key) % kShards]; }

  // Called with the shard's lock held.
  void Sweep(Shard& shard, Clock::time_point now) const {
    std::erase_if(shard.windows,
                  [&](const auto& entry) { return now >= entry.second.opened + window_; });
    // With 3000 windows left the next sweep comes at 6000; with 100 left, at 1024. The doubling
    // keeps a shard full of open windows from being scanned again at every new key.
    shard.next_sweep = std::max(kFirstSweep, 2 * shard.windows.size());
  }

  const std::chrono::seconds window_;
  const SteadyClock clock_;
  std::array<Shard, kShards> shards_;
};

}  // namespace

std::unique_ptr<FailureCounts> NewMemoryFailureCounts(std::chrono::seconds window,
                                                      SteadyClock clock) {
  return std::make_unique<MemoryFailureCounts>(window, std::move(clock));
}

}  // namespace pixvale::auth
