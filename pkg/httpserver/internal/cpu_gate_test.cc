#include "pkg/httpserver/internal/cpu_gate.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pixvale::httpserver {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStat =
    "cpu  100 0 50 1000 10 0 5 0 0 0\n"
    "cpu0 40 0 20 500 5 0 2 0 0 0\n"
    "cpu1 60 0 30 500 5 0 3 0 0 0\n"
    "cpu12 1 1 1 1 1 1 1 1 0 0\n"
    "intr 12345 0 0\n"
    "ctxt 999\n";

TEST(ParseCpuTimesTest, SumsTheLinesOfTheGivenCpusOnly) {
  std::optional<CpuTimes> both = ParseCpuTimes(kStat, {0, 1});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->cpus, 2U);
  EXPECT_EQ(both->idle, 1010U);  // idle and iowait
  EXPECT_EQ(both->total, 1165U);
  std::optional<CpuTimes> twelve = ParseCpuTimes(kStat, {12});
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->cpus, 1U);
  EXPECT_EQ(twelve->total, 8U);
  EXPECT_EQ(ParseCpuTimes(kStat, {7}), std::nullopt);
  EXPECT_EQ(ParseCpuTimes("", {0}), std::nullopt);
  EXPECT_EQ(ParseCpuTimes("cpu0 x y\n", {0})->total, 0U);
}

// A machine of 8 cores whose figures the test sets per interval.
class CpuGateTest : public ::testing::Test {
 protected:
  // The next interval: `busy` cores kept busy in all, `jobs` of them by the jobs.
  void Interval(double busy, double jobs) {
    const auto ticks = static_cast<std::uint64_t>(8 * 5);  // 50 ms of 8 cores at 100 Hz
    const auto busy_ticks = static_cast<std::uint64_t>(busy * 5);
    times_.total += ticks;
    times_.idle += ticks - busy_ticks;
    jobs_time_ += std::chrono::duration_cast<std::chrono::nanoseconds>(jobs * 50ms);
    now_ += 50ms;
  }

  CpuTimes times_{0, 0, 8};
  std::chrono::nanoseconds jobs_time_{0};
  std::size_t waiting_ = 0;
  CpuGate::Clock::time_point now_ = CpuGate::Clock::time_point() + 1000h;
  CpuGate gate_{2, [this] { return std::optional<CpuTimes>(times_); },
                [this] { return jobs_time_; }, [this] { return waiting_; },
                [this] { return now_; }};
};

// Starts jobs until the gate says no (at most 8); how many are running then.
std::size_t Fill(CpuGate& gate, std::size_t running) {
  while (running < 8 && gate.TryStart()) ++running;
  return running;
}

TEST_F(CpuGateTest, StartsJobsOnlyOnTheCoresTheOthersLeave) {
  // Before a first interval every job may start.
  EXPECT_EQ(Fill(gate_, 0), 8U);
  for (int i = 0; i < 6; ++i) gate_.Done();

  // The others keep 3 cores busy beside the 2 busy jobs: 8 - 3 and room for their peaks leaves
  // 4 for the jobs.
  Interval(5, 2);
  EXPECT_EQ(Fill(gate_, 2), 4U);
  // Until the next interval, a job that ends makes room for one more, no more.
  gate_.Done();
  EXPECT_TRUE(gate_.TryStart());
  EXPECT_FALSE(gate_.TryStart());

  // The others take the rest and more: the jobs are let down to the floor of 2 as they end.
  Interval(8, 2);
  EXPECT_FALSE(gate_.TryStart());
  gate_.Done();
  gate_.Done();
  EXPECT_FALSE(gate_.TryStart());

  // Idle again: every core.
  Interval(2, 2);
  EXPECT_EQ(Fill(gate_, 2), 8U);
}

// Jobs that wait (on a directory, say) use no CPU: they hold no other job back, even when the
// others leave no core, and the floor of busy jobs still runs beside them.
TEST_F(CpuGateTest, JobsThatWaitHoldNoOtherBack) {
  EXPECT_EQ(Fill(gate_, 0), 8U);
  for (int i = 0; i < 5; ++i) gate_.Done();
  waiting_ = 3;
  Interval(8, 0);
  EXPECT_EQ(Fill(gate_, 3), 5U);
  // The same jobs computing instead: none more.
  waiting_ = 0;
  Interval(8, 0);
  EXPECT_FALSE(gate_.TryStart());
}

TEST(CpuGateUnreadableTest, LetsEveryJobStartWhenTheCpusCannotBeRead) {
  CpuGate gate(1, [] { return std::optional<CpuTimes>(); }, [] { return 0ns; });
  std::size_t running = 0;
  while (running < 64 && gate.TryStart()) ++running;
  EXPECT_EQ(running, 64U);
}

}  // namespace
}  // namespace pixvale::httpserver
