#include "pkg/httpserver/internal/worker_pool.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace pixvale::httpserver {
namespace {

constexpr int kSpins = 64;
// How soon a job that the gate held back asks again.
constexpr auto kGateRetry = std::chrono::milliseconds(5);

void LowerThreadPriority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return;
  // Failing to lower the priority leaves the worker at normal priority, which is harmless.
  if (::setpriority(PRIO_PROCESS, tid, std::min(current + 10, 19)) != 0) return;
}

}  // namespace

void WorkerPool::Submit(std::unique_ptr<Job> job) {
  if (observer_ != nullptr) {
    job->queued_at = std::chrono::steady_clock::now();
    observer_->OnQueued(kind_);
  }
  bool wake = false;
  bool start = false;
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    // Every queued job needs a free thread: the new one takes it, or the first to be free.
    start = !stop_ && started_ < bound_ && free_.load(std::memory_order_relaxed) < jobs_.size();
    if (start) {
      ++started_;
      free_.fetch_add(1, std::memory_order_relaxed);
    }
    // A thread that is awake takes the job when it is done; waking one costs more than the
    // work of a short job on a busy machine.
    wake = sleeping_ > 0;
  }
  if (start && !start_()) {
    // The job waits for a thread that is running, or for the next one started.
    std::lock_guard lock(mu_);
    --started_;
    free_.fetch_sub(1, std::memory_order_relaxed);
  }
  if (wake) cv_.notify_one();
}

bool WorkerPool::TakeJob(std::unique_ptr<Job>& job) {
  // A steady stream of short jobs finds the thread still awake: look a little before sleeping.
  for (int i = 0; i < kSpins && queued_.load(std::memory_order_relaxed) == 0; ++i) {
    std::this_thread::yield();
  }
  std::unique_lock lock(mu_);
  for (;;) {
    ++sleeping_;
    cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    --sleeping_;
    if (jobs_.empty()) return false;
    if (gate_ == nullptr) break;
    // Asked without the lock, which the I/O threads take to submit.
    lock.unlock();
    const bool started = gate_->TryStart();
    if (!started) std::this_thread::sleep_for(kGateRetry);
    lock.lock();
    if (started && !jobs_.empty()) break;
    if (started) gate_->Done();
  }
  free_.fetch_sub(1, std::memory_order_relaxed);
  job = std::move(jobs_.front());
  jobs_.pop_front();
  queued_.store(jobs_.size(), std::memory_order_relaxed);
  lock.unlock();
  if (observer_ != nullptr) {
    observer_->OnDequeued(kind_, std::chrono::steady_clock::now() - job->queued_at);
  }
  return true;
}

void WorkerPool::Work() {
  if (lower_priority_) LowerThreadPriority();
  if (gate_ != nullptr) gate_->AddThread();
  std::unique_ptr<Job> job;
  while (TakeJob(job)) {
    job->Run();
    job.reset();
    if (gate_ != nullptr) gate_->Done();
    free_.fetch_add(1, std::memory_order_relaxed);
  }
}

void WorkerPool::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
}

}  // namespace pixvale::httpserver
