// The server's runtime: the I/O loops and their threads, the worker pools, the listener handing
// accepted sockets to the loops in turn, and the graceful stop.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "pkg/httpserver/httpserver.h"
#include "pkg/httpserver/internal/accept_loop.h"
#include "pkg/httpserver/internal/connection.h"
#include "pkg/httpserver/internal/diagnostic.h"
#include "pkg/httpserver/internal/listener.h"
#include "pkg/httpserver/internal/registry.h"
#include "pkg/httpserver/internal/thread_scheduling.h"
#include "pkg/httpserver/internal/worker_pool.h"

namespace pixvale::httpserver {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// A thread count of the options: 0 means one per core.
std::size_t ThreadCount(std::size_t option) {
  if (option != 0) return option;
  return UsableCores();
}

// The I/O loop count: 0 means one per two cores, rounded up. A loop with few connections
// sleeps in epoll_wait between nearly every request, and those wake-ups cost more than the
// requests once loops outnumber the cores the load leaves free.
std::size_t IoThreadCount(std::size_t option) {
  if (option != 0) return option;
  return (ThreadCount(0) + 1) / 2;
}

// Asio makes a loop's event machinery (epoll and event descriptors) with the first I/O object
// on it. Made here, a lack of descriptors fails the start instead of the accept path later.
result::Status PrepareLoop(net::io_context& loop) {
  try {
    const net::steady_timer first_object(loop);
    return result::Ok();
  } catch (const std::exception& e) {
    return result::Error{result::Errc::kUnavailable, "event loop: " + LowerFirst(e.what())};
  }
}

// Handlers and coroutines catch their own failures; this keeps a loop alive should a library
// completion handler throw anyway.
void RunLoop(net::io_context& loop) {
  for (;;) {
    try {
      loop.run();
      return;
    } catch (const std::exception& e) {
      Diagnostic(std::string("event loop: ") + e.what());
    } catch (...) {
      Diagnostic("event loop: unknown exception");
    }
  }
}

// The threads and loops of one server, shared with its threads so that a thread still busy when
// the server is destroyed finishes on live objects.
class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  Runtime(ServerOptions options, std::shared_ptr<const Router> router)
      : options_(std::move(options)), router_(std::move(router)) {}

  void Start(std::function<void(const result::Error&)> on_error);
  std::uint16_t port() const { return port_.load(); }
  void Shutdown(Clock::time_point deadline);
  // Stops the loops and the workers; threads still busy at `bound` are left to finish alone
  // (they own a reference to this object).
  void Teardown(Clock::time_point bound);

 private:
  void StartAccepting(Listener listener);
  void StartConnection(Socket socket);
  void CloseListener();
  void ReportError(const result::Error& error);
  void SpawnThread(std::function<void(Runtime&)> body);
  bool StartWorker(WorkerPool& pool);

  const ServerOptions options_;
  const std::shared_ptr<const Router> router_;
  // Shared with every connection's task, whose frame may outlive this object's loops.
  const std::shared_ptr<ConnectionRegistry> registry_ = std::make_shared<ConnectionRegistry>();
  const std::shared_ptr<HeadBudget> head_budget_ =
      std::make_shared<HeadBudget>(options_.head_memory_limit);
  // The may_block work (password hashes) starts only on cores the loops and everything else
  // leave idle, two at a time whatever the load.
  CpuGate cpu_gate_{2};
  WorkerPool workers_{ThreadCount(options_.workers), [this] { return StartWorker(workers_); },
                      /*lower_priority=*/true,       options_.observer.get(),
                      Observer::Pool::kBlocking,     &cpu_gate_};
  // Apart from workers_, so that a short wait never queues behind a flood of slow work.
  WorkerPool wait_workers_{
      ThreadCount(options_.wait_workers), [this] { return StartWorker(wait_workers_); },
      /*lower_priority=*/false, options_.observer.get(), Observer::Pool::kWaiting};
  std::function<void(const result::Error&)> on_error_;
  bool error_reported_ = false;  // listener loop only
  std::atomic<std::uint16_t> port_{0};

  // Thread bookkeeping.
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool torn_down_ = false;
  int live_threads_ = 0;

  // The listener has a loop of its own so that a handler busy on a connection loop can neither
  // delay accepting nor keep the listener open during a stop.
  std::unique_ptr<net::io_context> listener_loop_;
  std::vector<std::unique_ptr<net::io_context>> loops_;
  std::vector<net::io_context*> loop_list_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards_;
  std::optional<AcceptLoop> accept_loop_;  // listener loop only, once listening
  std::vector<std::thread> threads_;
};

void Runtime::Start(std::function<void(const result::Error&)> on_error) {
  std::lock_guard lock(mu_);
  if (started_ || torn_down_) return;
  started_ = true;
  on_error_ = std::move(on_error);
  const std::size_t io_threads = IoThreadCount(options_.io_threads);
  listener_loop_ = std::make_unique<net::io_context>(1);
  guards_.push_back(net::make_work_guard(*listener_loop_));
  for (std::size_t i = 0; i < io_threads; ++i) {
    loops_.push_back(std::make_unique<net::io_context>(1));
    loop_list_.push_back(loops_.back().get());
    guards_.push_back(net::make_work_guard(*loops_.back()));
  }

  result::Status loops_ready = result::Ok();
  for (std::size_t i = 0; i < loops_.size() && loops_ready; ++i) {
    loops_ready = PrepareLoop(*loops_[i]);
  }
  result::Result<Listener> listener =
      !loops_ready              ? result::Result<Listener>(result::Error{
                         result::Errc::kUnavailable,
                         "listen tcp " + options_.address + ": " + loops_ready.error().message})
      : options_.listen_fd >= 0 ? AdoptListener(options_.listen_fd, *listener_loop_)
                                : OpenListener(options_.address, *listener_loop_);
  if (listener) {
    StartAccepting(std::move(*listener));
  } else {
    auto report = [this, error = std::move(listener).error()] { ReportError(error); };
    net::post(*listener_loop_, std::move(report));
  }

  // The loops' threads wake for every request; see ScheduleIoThread.
  SpawnThread([](Runtime& runtime) {
    ScheduleIoThread();
    RunLoop(*runtime.listener_loop_);
  });
  for (std::size_t i = 0; i < io_threads; ++i) {
    SpawnThread([i](Runtime& runtime) {
      ScheduleIoThread();
      RunLoop(*runtime.loops_[i]);
    });
  }
}

// Called with mu_ held. The thread cannot end before it is counted: its end takes mu_.
void Runtime::SpawnThread(std::function<void(Runtime&)> body) {
  threads_.emplace_back([self = shared_from_this(), body = std::move(body)] {
    body(*self);
    {
      std::lock_guard lock(self->mu_);
      --self->live_threads_;
    }
    self->cv_.notify_all();
  });
  ++live_threads_;
}

// A pool's threads are started by the first jobs that find none free, on the thread that
// submits them; once the teardown has begun, threads_ is no longer added to.
bool Runtime::StartWorker(WorkerPool& pool) {
  std::lock_guard lock(mu_);
  if (torn_down_) return false;
  try {
    SpawnThread([&pool](Runtime&) { pool.Work(); });
    return true;
  } catch (const std::system_error& e) {
    Diagnostic(std::string("worker thread: ") + e.what());
    return false;
  }
}

void Runtime::StartAccepting(Listener listener) {
  port_.store(listener.bound.port());
  accept_loop_.emplace(std::move(listener), *listener_loop_);
  registry_->SetAccepting(true);
  auto on_done = [registry = registry_](const std::exception_ptr& e) {
    if (e) Diagnostic("accept loop failed: " + DescribeException(e));
    registry->SetAccepting(false);
  };
  auto on_accept = [this](Socket socket) { StartConnection(std::move(socket)); };
  net::co_spawn(*listener_loop_, accept_loop_->Run(loop_list_, *registry_, std::move(on_accept)),
                std::move(on_done));
}

void Runtime::StartConnection(Socket socket) {
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  // Connections read and write what the socket holds or takes at once and wait only through
  // the loop; a socket that could block such a call is not served.
  socket.non_blocking(true, ec);
  if (ec) return;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;  // already gone
  auto conn = std::make_shared<AcceptedSocket>(std::move(socket));
  conn->remote = EndpointText(peer);
  conn->peer_ip = AddressText(peer);
  conn->accepted = Clock::now();
  auto spawn = [&](ConnectionRegistry::Registration registration) {
    ServeContext context{
        router_, &workers_, &wait_workers_, registry_.get(), options_.observer.get(), head_budget_};
    ServeConnection(conn, std::move(registration), std::move(context));
  };
  registry_->Add(conn, spawn);
}

void Runtime::CloseListener() {
  auto close = [this] {
    if (accept_loop_) accept_loop_->Close();
  };
  net::post(*listener_loop_, std::move(close));
}

void Runtime::ReportError(const result::Error& error) {
  if (error_reported_) return;
  error_reported_ = true;
  if (on_error_) on_error_(error);
}

void Runtime::Shutdown(Clock::time_point deadline) {
  {
    std::lock_guard lock(mu_);
    if (!started_ || torn_down_) return;
  }
  registry_->SetStopping();
  CloseListener();
  if (registry_->Drain(deadline)) Teardown(deadline);
}

void Runtime::Teardown(Clock::time_point bound) {
  std::unique_lock lock(mu_);
  if (torn_down_) return;
  torn_down_ = true;
  if (!started_) return;
  registry_->SetStopping();
  lock.unlock();
  workers_.Stop();
  wait_workers_.Stop();
  for (auto& guard : guards_) guard.reset();
  listener_loop_->stop();
  for (auto& loop : loops_) loop->stop();
  lock.lock();
  cv_.wait_until(lock, bound, [this] { return live_threads_ == 0; });
  const bool all_done = live_threads_ == 0;
  lock.unlock();
  for (std::thread& thread : threads_) {
    if (all_done) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  // Every thread has ended, so the listener's loop is no longer running.
  if (all_done && accept_loop_) accept_loop_->Close();
}

}  // namespace

std::size_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

class Server::Impl {
 public:
  std::shared_ptr<Runtime> runtime;
};

Server::Server(ServerOptions options, std::shared_ptr<const Router> router)
    : impl_(std::make_unique<Impl>(
          Impl{std::make_shared<Runtime>(std::move(options), std::move(router))})) {}

Server::~Server() { impl_->runtime->Teardown(Clock::now() + std::chrono::seconds(1)); }

void Server::Start(std::function<void(const result::Error&)> on_error) {
  impl_->runtime->Start(std::move(on_error));
}

std::uint16_t Server::port() const { return impl_->runtime->port(); }

void Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  impl_->runtime->Shutdown(deadline);
}

}  // namespace pixvale::httpserver
