#include "pkg/httpserver/internal/worker_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace pixvale::httpserver {
namespace {

using std::chrono::seconds;

class FunctionJob final : public WorkerPool::Job {
 public:
  explicit FunctionJob(std::function<void()> body) : body_(std::move(body)) {}
  void Run() override { body_(); }

 private:
  std::function<void()> body_;
};

// Counts the jobs that entered and left; jobs park until Open. Every wait is bounded.
class Jobs {
 public:
  std::unique_ptr<WorkerPool::Job> Parking() {
    return std::make_unique<FunctionJob>([this] {
      std::unique_lock lock(mu_);
      ++entered_;
      cv_.notify_all();
      cv_.wait_for(lock, seconds(20), [this] { return open_; });
      ++done_;
      cv_.notify_all();
    });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitEntered(int count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, seconds(10), [&] { return entered_ >= count; });
  }
  bool WaitDone(int count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, seconds(10), [&] { return done_ >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  int done_ = 0;
  bool open_ = false;
};

// A pool whose threads this test starts, counts and joins. `refusals`: how many starts fail
// before the first that succeeds.
class CountedPool {
 public:
  explicit CountedPool(std::size_t bound, int refusals = 0, CpuGate* gate = nullptr)
      : bound_(bound), refusals_(refusals), gate_(gate) {}
  ~CountedPool() {
    pool_.Stop();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads = std::move(threads_);
    }
    for (std::thread& thread : threads) thread.join();
  }
  WorkerPool& pool() { return pool_; }
  std::size_t started() {
    std::lock_guard lock(mu_);
    return threads_.size();
  }
  int asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  bool Start() {
    std::lock_guard lock(mu_);
    ++asked_;
    if (refusals_ > 0) {
      --refusals_;
      return false;
    }
    threads_.emplace_back([this] { pool_.Work(); });
    return true;
  }

  const std::size_t bound_;
  std::mutex mu_;
  int refusals_;
  int asked_ = 0;
  std::vector<std::thread> threads_;
  CpuGate* gate_;
  WorkerPool pool_{bound_,  [this] { return Start(); }, /*lower_priority=*/false,
                   nullptr, Observer::Pool::kBlocking,  gate_};
};

struct DemandCase {
  std::string name;
  std::size_t bound;
  int jobs;  // submitted together, each holding its thread until all are let go
  std::size_t threads;
};

void PrintTo(const DemandCase& c, std::ostream* os) { *os << c.name; }

class WorkerPoolDemandTest : public testing::TestWithParam<DemandCase> {};

TEST_P(WorkerPoolDemandTest, StartsAThreadForEachJobThatFindsNoneFreeUpToTheBound) {
  const DemandCase& c = GetParam();
  CountedPool counted(c.bound);
  EXPECT_EQ(counted.started(), 0u);
  Jobs jobs;
  for (int i = 0; i < c.jobs; ++i) counted.pool().Submit(jobs.Parking());
  const int running = std::min<int>(c.jobs, static_cast<int>(c.bound));
  ASSERT_TRUE(jobs.WaitEntered(running));
  EXPECT_EQ(counted.started(), c.threads);
  // The jobs beyond the bound wait for a thread, and then run on the same threads.
  jobs.Open();
  ASSERT_TRUE(jobs.WaitDone(c.jobs));
  EXPECT_EQ(counted.started(), c.threads);
}

INSTANTIATE_TEST_SUITE_P(Demand, WorkerPoolDemandTest,
                         testing::Values(DemandCase{"None", 3, 0, 0}, DemandCase{"One", 3, 1, 1},
                                         DemandCase{"UpToTheBound", 3, 3, 3},
                                         DemandCase{"BeyondTheBound", 3, 5, 3},
                                         DemandCase{"BoundOfOne", 1, 4, 1}),
                         [](const testing::TestParamInfo<DemandCase>& p) { return p.param.name; });

TEST(WorkerPoolTest, JobsOneAfterAnotherReuseTheFreeThread) {
  constexpr int kJobs = 20;
  CountedPool counted(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    Jobs jobs;
    jobs.Open();
    counted.pool().Submit(jobs.Parking());
    ASSERT_TRUE(jobs.WaitDone(1));
  }
  // A thread that has just run its job may not yet count as free when the next job comes,
  // which starts one more; a pool that never reused its threads would have started kJobs.
  EXPECT_LE(counted.started(), static_cast<std::size_t>(kJobs / 4));
}

TEST(WorkerPoolTest, AThreadThatCouldNotStartIsStartedByTheNextJob) {
  CountedPool counted(/*bound=*/1, /*refusals=*/1);
  Jobs jobs;
  jobs.Open();
  counted.pool().Submit(jobs.Parking());
  EXPECT_EQ(counted.started(), 0u);
  // The refused start does not count against the bound.
  counted.pool().Submit(jobs.Parking());
  ASSERT_TRUE(jobs.WaitDone(2));
  EXPECT_EQ(counted.started(), 1u);
  EXPECT_EQ(counted.asked(), 2);
}

TEST(WorkerPoolTest, NoThreadIsStartedAfterStop) {
  CountedPool counted(2);
  counted.pool().Stop();
  Jobs jobs;
  counted.pool().Submit(jobs.Parking());
  EXPECT_EQ(counted.asked(), 0);
}

// A machine of 4 cores that other work keeps busy: each look at the CPUs finds an interval over
// and every core busy. `jobs` and `waiting` as CpuGate takes them (empty: the pool's own).
class BusyCores {
 public:
  CpuGate Gate(CpuGate::JobsReader jobs, CpuGate::WaitingReader waiting) {
    auto read = [this] {
      std::lock_guard lock(mu_);
      times_.total += 20;
      return std::optional<CpuTimes>(times_);
    };
    auto clock = [this] {
      std::lock_guard lock(mu_);
      now_ += CpuGate::kInterval;
      return now_;
    };
    return CpuGate(1, read, std::move(jobs), std::move(waiting), clock);
  }
  // A first look at the CPUs, so that the next one has an interval to judge.
  static void Prime(CpuGate& gate) {
    ASSERT_TRUE(gate.TryStart());
    ASSERT_TRUE(gate.TryStart());
    gate.Done();
    gate.Done();
  }

 private:
  std::mutex mu_;
  CpuTimes times_{0, 0, 4};
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

// With every core taken by other work, a gated pool runs its floor of jobs at once, however
// many threads it has; the rest wait in the queue and all run in the end.
TEST(WorkerPoolTest, AGateHoldsJobsBackToItsFloor) {
  BusyCores cores;
  // None of the jobs waits: they count as computing, however they spend their time.
  CpuGate gate =
      cores.Gate([] { return std::chrono::nanoseconds(0); }, [] { return std::size_t{0}; });
  ASSERT_NO_FATAL_FAILURE(BusyCores::Prime(gate));
  CountedPool counted(/*bound=*/3, /*refusals=*/0, &gate);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  constexpr int kJobs = 6;
  for (int i = 0; i < kJobs; ++i) {
    counted.pool().Submit(std::make_unique<FunctionJob>([&] {
      const int now_running = ++running;
      int seen = most.load();
      while (now_running > seen && !most.compare_exchange_weak(seen, now_running)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
      ++done;
    }));
  }
  for (int i = 0; i < 1000 && done.load() < kJobs; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(done.load(), kJobs);
  EXPECT_EQ(most.load(), 1);
}

// A job asleep in a wait (on a directory, say) holds no core: beside it another job starts,
// however busy the cores are, as the floor of computing jobs allows.
TEST(WorkerPoolTest, AJobThatWaitsHoldsNoOtherBack) {
  BusyCores cores;
  CpuGate gate = cores.Gate({}, {});
  ASSERT_NO_FATAL_FAILURE(BusyCores::Prime(gate));
  CountedPool counted(/*bound=*/2, /*refusals=*/0, &gate);
  Jobs jobs;
  counted.pool().Submit(jobs.Parking());
  ASSERT_TRUE(jobs.WaitEntered(1));
  counted.pool().Submit(jobs.Parking());
  EXPECT_TRUE(jobs.WaitEntered(2));
  jobs.Open();
  EXPECT_TRUE(jobs.WaitDone(2));
}

}  // namespace
}  // namespace pixvale::httpserver
