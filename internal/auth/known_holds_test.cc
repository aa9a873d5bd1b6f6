/*
 * Drives the known holds with a clock that the tests move by hand, so that expiry, rounding and
 * the bound on keys are checked without sleeping.
 */
#include "internal/auth/known_holds.h"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace pixvale::auth {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class KnownHoldsTest : public ::testing::Test {
 protected:
  Clock::time_point now_ = Clock::time_point() + 1000h;
  // The lambda reads now_ at each call, so moving now_ moves the clock of holds_.
  KnownHolds holds_{[this] { return now_; }};
};

TEST_F(KnownHoldsTest, AnswersAHoldUntilItEnds) {
  EXPECT_EQ(holds_.HeldFor("address 192.0.2.1"), std::nullopt);
  holds_.Remember("address 192.0.2.1", 30s);
  EXPECT_EQ(holds_.HeldFor("address 192.0.2.1"), 30s);
  now_ += 500ms;
  EXPECT_EQ(holds_.HeldFor("address 192.0.2.1"), 30s);  // rounded up
  EXPECT_EQ(holds_.HeldFor("address 192.0.2.2"), std::nullopt);
  // 500 ms + 29500 ms is exactly 30 s: at its very end a hold is already over.
  now_ += 29500ms;
  // Ended: the store is asked again.
  EXPECT_EQ(holds_.HeldFor("address 192.0.2.1"), std::nullopt);
}

TEST_F(KnownHoldsTest, KeepsNoHoldOfZeroAndForgetsAClearedKey) {
  holds_.Remember("account alice", 0s);
  EXPECT_EQ(holds_.HeldFor("account alice"), std::nullopt);
  holds_.Remember("account alice", 60s);
  holds_.Forget("account alice");
  EXPECT_EQ(holds_.HeldFor("account alice"), std::nullopt);
}

// Bounded: past the limit a new hold is not kept, until ended ones make room.
TEST_F(KnownHoldsTest, HoldsNoMoreKeysThanItsBound) {
  // 32 shards of 2048 keys take 65536; with 4096 more, 69632 are offered, so some must be dropped
  // however they hash.
  const std::size_t total = KnownHolds::kShardLimit * 32 + 4096;
  for (std::size_t i = 0; i < total; ++i) holds_.Remember("old " + std::to_string(i), 10s);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < total; ++i) {
    if (holds_.HeldFor("old " + std::to_string(i))) ++kept;
  }
  EXPECT_LE(kept, KnownHolds::kShardLimit * 32);
  EXPECT_GT(kept, 0U);
  // One second past the end of the old holds, so "new" finds room whichever shard it falls in.
  now_ += 11s;
  holds_.Remember("new", 10s);
  EXPECT_EQ(holds_.HeldFor("new"), 10s);
}

}  // namespace
}  // namespace pixvale::auth
