#pragma once

// A bounded pool of threads for handlers that may block, and the awaitable that runs work on it
// and resumes the waiting coroutine on its own loop.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pkg/httpserver/httpserver.h"
#include "pkg/httpserver/internal/cpu_gate.h"

namespace pixvale::httpserver {

class WorkerPool {
 public:
  class Job {
   public:
    virtual ~Job() = default;
    virtual void Run() = 0;
    std::chrono::steady_clock::time_point queued_at;  // set only for an observer
  };

  // Starts one thread that runs Work(); false when none could be started. Called from
  // Submit, on the submitting thread, without the pool's lock.
  using Starter = std::function<bool()>;

  // Threads are started on demand, up to `threads`: a job that finds no thread free starts
  // one, and a thread once started stays until Stop. A pool that is never used has none.
  // `lower_priority`: each thread that runs Work() first lowers its own priority by 10.
  // `observer` (may be null) is told of each job's queueing as `kind`. `gate` (may be null; it
  // must outlive the pool's threads) says when another job may start: a job it holds back
  // waits in the queue.
  WorkerPool(std::size_t threads, Starter start, bool lower_priority, Observer* observer = nullptr,
             Observer::Pool kind = Observer::Pool::kBlocking, CpuGate* gate = nullptr)
      : bound_(threads),
        start_(std::move(start)),
        lower_priority_(lower_priority),
        observer_(observer),
        kind_(kind),
        gate_(gate) {}

  // Queues a job, starting a thread for it when none is free; thread-safe.
  void Submit(std::unique_ptr<Job> job);
  // The body of one pool thread: runs jobs until Stop and an empty queue.
  void Work();
  // Threads return once the queue is empty; queued jobs still run, each holds a waiting
  // connection. No thread is started after Stop.
  void Stop();

 private:
  bool TakeJob(std::unique_ptr<Job>& job);

  const std::size_t bound_;
  const Starter start_;
  const bool lower_priority_;
  Observer* const observer_;
  const Observer::Pool kind_;
  CpuGate* const gate_;
  // Lets a thread that has just finished a job see new work without taking the lock.
  std::atomic<std::size_t> queued_{0};
  // Threads started and not running a job. Raised without the lock when a job ends, so that
  // Submit may see one fewer than there are and start a thread more, never one fewer.
  std::atomic<std::size_t> free_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Job>> jobs_;
  std::size_t started_ = 0;
  std::size_t sleeping_ = 0;
  bool stop_ = false;
};

namespace detail {

// Owns both the work and the completion handler of the coroutine that waits for it. The work may
// refer to locals of that coroutine's frame: the frame belongs to the handler, so it lives as
// long as this job, and is resumed only after the work has returned.
template <typename Work, typename CompletionHandler>
class CompletionJob final : public WorkerPool::Job {
 public:
  CompletionJob(Work work, CompletionHandler handler)
      : work_(std::move(work)), handler_(std::move(handler)) {}
  void Run() override {
    work_();
    auto executor = boost::asio::get_associated_executor(handler_);
    boost::asio::post(executor, std::move(handler_));
  }

 private:
  Work work_;
  CompletionHandler handler_;
};

}  // namespace detail

// co_await RunOn(pool, work): runs `work` on a pool thread, then continues on the caller's loop.
template <typename Work>
auto RunOn(WorkerPool& pool, Work work) {
  auto initiation = [&pool, work = std::move(work)](auto handler) mutable {
    using JobType = detail::CompletionJob<Work, decltype(handler)>;
    pool.Submit(std::make_unique<JobType>(std::move(work), std::move(handler)));
  };
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      std::move(initiation), boost::asio::use_awaitable);
}

}  // namespace pixvale::httpserver
