/*
 * Runs queued jobs on worker threads: Submit adds one under mu_ and wakes a thread, Work takes the
 * oldest and runs it outside the lock, and Stop makes each worker return once the queue is empty.
 */
#include "pkg/httpserver/worker_pool.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

namespace pixvale::httpserver {
namespace {

void LowerThreadPriority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  // -1 is also a valid priority, so only a cleared errno tells it from failure.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return;
  // Failing to lower the priority leaves the worker at normal priority, which is harmless.
  if (::setpriority(PRIO_PROCESS, tid, std::min(current + 10, 19)) != 0) return;
}

}  // namespace

void WorkerPool::Submit(std::unique_ptr<Job> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void WorkerPool::Work() {
  if (lower_priority_) LowerThreadPriority();
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      // Empty here implies stop_, so jobs queued before Stop still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job->Run();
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
