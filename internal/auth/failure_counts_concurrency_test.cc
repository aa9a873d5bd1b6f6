// The counts in the process from many threads at once: no refusal is lost, whichever shard or
// key the threads meet on.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/auth/failure_counts.h"

namespace pixvale::auth {
namespace {

using namespace std::chrono_literals;

TEST(FailureCountsConcurrencyTest, EveryRefusalFromEveryThreadCounts) {
  constexpr int kThreads = 8;
  constexpr int kEach = 3000;
  // The window of an hour keeps counts from ending while the threads run, so the totals below can
  // be exact.
  std::unique_ptr<FailureCounts> counts = NewMemoryFailureCounts(1h);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counts, t] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(counts->Add("account shared").has_value());
        EXPECT_TRUE(
            counts->Add("address " + std::to_string(t) + "." + std::to_string(i)).has_value());
        EXPECT_TRUE(counts->HeldFor("account shared", 1, db::Wait::kNever).has_value());
        // The key ending in ".0" is added and cleared in round 0, then cleared again in rounds 100
        // to 2900, when it is absent and Clear must still succeed.
        if (i % 100 == 0) {
          EXPECT_TRUE(counts->Clear("address " + std::to_string(t) + ".0").has_value());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  constexpr auto kAll = static_cast<std::uint32_t>(kThreads * kEach);
  // 8 * 3000 = 24000 refusals. Held at a limit of 24000 but not at 24001 fixes the count exactly:
  // a lost refusal fails the first check, one counted twice the second.
  EXPECT_GT(*counts->HeldFor("account shared", kAll, db::Wait::kNever), 0s);
  EXPECT_EQ(*counts->HeldFor("account shared", kAll + 1, db::Wait::kNever), 0s);
  EXPECT_GT(*counts->HeldFor("address 3.7", 1, db::Wait::kNever), 0s);
  EXPECT_EQ(*counts->HeldFor("address 3.0", 1, db::Wait::kNever), 0s);
}

}  // namespace
}  // namespace pixvale::auth
