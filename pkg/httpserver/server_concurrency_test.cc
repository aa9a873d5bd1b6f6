#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/httpserver/httpserver.h"
#include "pkg/httpserver/internal/thread_scheduling.h"
#include "tests/support/raw_client.h"

namespace pixvale::httpserver {
namespace {

using std::chrono::seconds;
using tests::Accepts;
using tests::ParsedReply;
using tests::RawClient;

// A handler parks here until the test lets it go; every wait is bounded.
class Gate {
 public:
  void Park() {
    std::unique_lock lock(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait_for(lock, seconds(20), [this] { return open_; });
  }
  bool WaitEntered(int count = 1) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, seconds(10), [&] { return entered_ >= count; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

// Runs Shutdown on a thread of its own and tells when it has returned.
class StopThread {
 public:
  StopThread(Server& server, std::chrono::steady_clock::duration budget)
      : thread_([this, &server, deadline = std::chrono::steady_clock::now() + budget] {
          server.Shutdown(deadline);
          std::lock_guard lock(mu_);
          done_ = true;
          cv_.notify_all();
        }) {}
  ~StopThread() { thread_.join(); }
  bool WaitDone(std::chrono::milliseconds bound) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [this] { return done_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// The calling thread's time slice in ns as the kernel shows it; none before Linux 6.6.
std::optional<std::string> CurrentSlice() {
  std::ifstream in("/proc/thread-self/sched");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("se.slice", 0) != 0) continue;
    const std::size_t value = line.find_first_not_of(" :", line.find(':'));
    if (value != std::string::npos) return line.substr(value);
  }
  return std::nullopt;
}

int CurrentNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

class ConcurrencyTest : public ::testing::Test {
 protected:
  ConcurrencyTest() {
    router_->Handle("/fast", [](Response& w, const Request&) { w.Write("fast"); });
    router_->Handle("/inline-slow", [this](Response& w, const Request&) {
      gate_.Park();
      w.Write("finished");
    });
    router_->Handle(
        "/blocking",
        [this](Response& w, const Request&) {
          const int nice = CurrentNice();
          gate_.Park();
          w.Write("nice " + std::to_string(nice));
        },
        RouteOptions{.may_block = true, .body_limit = 0});
    router_->Handle(
        "/waiting",
        [](Response& w, const Request&) { w.Write("nice " + std::to_string(CurrentNice())); },
        RouteOptions{.may_wait = true});
    const auto slice = [](Response& w, const Request&) {
      w.Write("slice " + CurrentSlice().value_or("unknown"));
    };
    router_->Handle("/slice", slice);
    router_->Handle("/blocking-slice", slice, RouteOptions{.may_block = true, .body_limit = 0});
    router_->Handle("/waiting-slice", slice, RouteOptions{.may_wait = true});
    // "?again" asks its inline run to be run again where it may wait.
    const auto inline_first = [this](Response& w, const Request& r) {
      {
        std::lock_guard lock(runs_mu_);
        runs_.push_back({r.may_wait(), std::this_thread::get_id()});
      }
      if (r.may_wait()) {
        w.Write("may wait");
        return;
      }
      w.SetHeader("X-First-Run", "yes");
      w.Write("inline");
      if (r.query() == "again") {
        w.WriteHeader(503);
        w.RunWhereItMayWait();
      }
    };
    router_->Handle("/inline-first", inline_first,
                    RouteOptions{.may_wait = true, .inline_first = true});
    router_->Handle("/inline-first-blocking", inline_first,
                    RouteOptions{.may_block = true, .inline_first = true});
  }

  struct Run {
    bool may_wait;
    std::thread::id thread;
  };
  std::vector<Run> TakeRuns() {
    std::lock_guard lock(runs_mu_);
    return std::exchange(runs_, {});
  }

  void StartServer() {
    // One I/O thread: a handler blocking it would stall every other connection.
    server_ = std::make_unique<Server>(
        ServerOptions{.address = "127.0.0.1:0", .io_threads = 1, .workers = 2}, router_);
    server_->Start([](const result::Error& e) { ADD_FAILURE() << e.message; });
    port_ = server_->port();
    ASSERT_NE(port_, 0);
  }

  ~ConcurrencyTest() override {
    gate_.Open();
    if (server_) server_->Shutdown(std::chrono::steady_clock::now() + seconds(5));
  }

  Gate gate_;
  std::mutex runs_mu_;
  std::vector<Run> runs_;
  std::shared_ptr<Router> router_ = std::make_shared<Router>();
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
};

TEST_F(ConcurrencyTest, BlockingHandlerRunsOnLowPriorityWorkersAndLeavesTheLoopFree) {
  StartServer();
  RawClient slow(port_);
  ASSERT_TRUE(slow.Send("GET /blocking HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(gate_.WaitEntered());

  RawClient fast(port_);
  ASSERT_TRUE(fast.Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::optional<ParsedReply> fast_reply = fast.ReadReply();
  ASSERT_TRUE(fast_reply);
  EXPECT_EQ(fast_reply->body, "fast");

  gate_.Open();
  std::optional<ParsedReply> slow_reply = slow.ReadReply();
  ASSERT_TRUE(slow_reply);
  const int expected_nice = std::min(CurrentNice() + 10, 19);
  EXPECT_EQ(slow_reply->body, "nice " + std::to_string(expected_nice));
  // The connection goes on after a worker-run request.
  ASSERT_TRUE(slow.Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::optional<ParsedReply> again = slow.ReadReply();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "fast");
}

TEST_F(ConcurrencyTest, WaitingHandlerRunsAtNormalPriorityWhileEveryWorkerIsBusy) {
  StartServer();
  // Both workers held by blocking handlers: a waiting one must not queue behind them.
  RawClient first(port_);
  RawClient second(port_);
  ASSERT_TRUE(first.Send("GET /blocking HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(second.Send("GET /blocking HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(gate_.WaitEntered(2));

  RawClient waiting(port_);
  ASSERT_TRUE(waiting.Send("GET /waiting HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::optional<ParsedReply> reply = waiting.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "nice " + std::to_string(CurrentNice()));

  gate_.Open();
  ASSERT_TRUE(first.ReadReply());
  ASSERT_TRUE(second.ReadReply());
}

TEST_F(ConcurrencyTest, LoopThreadsTakeAShortTimeSliceAndWorkersStartWithTheDefault) {
  // What this kernel gives a new thread, and what it keeps of the loops' request.
  std::optional<std::string> default_slice;
  std::optional<std::string> short_slice;
  std::thread probe([&] {
    default_slice = CurrentSlice();
    ScheduleIoThread();
    short_slice = CurrentSlice();
  });
  probe.join();
  if (!default_slice || default_slice == short_slice) {
    GTEST_SKIP() << "this kernel keeps no time slice of a thread's own";
  }
  StartServer();
  // Workers are started on demand by the loop's thread, whose slice they must not inherit.
  const struct {
    const char* path;
    std::string slice;
  } cases[] = {
      {"/slice", *short_slice},
      {"/blocking-slice", *default_slice},
      {"/waiting-slice", *default_slice},
  };
  RawClient client(port_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(client.Send(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::optional<ParsedReply> reply = client.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "slice " + c.slice);
  }
}

TEST_F(ConcurrencyTest, InlineFirstHandlerRunsAgainOnItsPoolOnlyWhenItAsks) {
  StartServer();
  for (const std::string path : {"/inline-first", "/inline-first-blocking"}) {
    SCOPED_TRACE(path);
    RawClient client(port_);
    ASSERT_TRUE(client.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::optional<ParsedReply> inline_reply = client.ReadReply();
    ASSERT_TRUE(inline_reply);
    EXPECT_EQ(inline_reply->body, "inline");
    const std::vector<Run> inline_runs = TakeRuns();
    ASSERT_EQ(inline_runs.size(), 1u);
    EXPECT_FALSE(inline_runs[0].may_wait);

    // Same connection: the rerun's reply is whole and nothing of the first run's is in it.
    ASSERT_TRUE(client.Send("GET " + path + "?again HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::optional<ParsedReply> rerun_reply = client.ReadReply();
    ASSERT_TRUE(rerun_reply);
    EXPECT_EQ(rerun_reply->status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(rerun_reply->body, "may wait");
    EXPECT_FALSE(rerun_reply->Header("X-First-Run").has_value());
    const std::vector<Run> rerun_runs = TakeRuns();
    ASSERT_EQ(rerun_runs.size(), 2u);
    EXPECT_FALSE(rerun_runs[0].may_wait);
    EXPECT_TRUE(rerun_runs[1].may_wait);
    // The first run is on the one I/O thread, the second elsewhere.
    EXPECT_EQ(rerun_runs[0].thread, inline_runs[0].thread);
    EXPECT_NE(rerun_runs[1].thread, inline_runs[0].thread);
  }
}

TEST_F(ConcurrencyTest, ShutdownWithoutClientsReturnsAndStopsListening) {
  StartServer();
  ASSERT_TRUE(Accepts(port_));
  {
    StopThread stop(*server_, seconds(5));
    EXPECT_TRUE(stop.WaitDone(std::chrono::seconds(10)));
  }
  EXPECT_FALSE(Accepts(port_));
}

TEST_F(ConcurrencyTest, IdleConnectionIsClosedAtOnce) {
  StartServer();
  RawClient idle(port_);
  ASSERT_TRUE(idle.Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(idle.ReadReply());
  // A deadline far beyond the client's wait: only closing at once lets both checks pass.
  StopThread stop(*server_, seconds(60));
  EXPECT_TRUE(idle.PeerClosed(std::chrono::seconds(10)));
  EXPECT_TRUE(stop.WaitDone(std::chrono::seconds(10)));
  EXPECT_FALSE(Accepts(port_));
}

TEST_F(ConcurrencyTest, BusyRequestFinishesAndItsReplyArrives) {
  StartServer();
  RawClient busy(port_);
  ASSERT_TRUE(busy.Send("GET /inline-slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(gate_.WaitEntered());
  StopThread stop(*server_, seconds(60));
  // The listener goes while the request is still in its handler.
  bool refused = false;
  for (int i = 0; i < 1000 && !refused; ++i) {
    refused = !Accepts(port_);
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(stop.WaitDone(std::chrono::milliseconds(0)));
  gate_.Open();
  std::optional<ParsedReply> reply = busy.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "finished");
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_TRUE(busy.PeerClosed());
  EXPECT_TRUE(stop.WaitDone(std::chrono::seconds(10)));
}

TEST_F(ConcurrencyTest, BusyWorkerRequestFinishesToo) {
  StartServer();
  RawClient busy(port_);
  ASSERT_TRUE(busy.Send("GET /blocking HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(gate_.WaitEntered());
  StopThread stop(*server_, seconds(60));
  gate_.Open();
  std::optional<ParsedReply> reply = busy.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body.rfind("nice ", 0), 0u);
  EXPECT_TRUE(busy.PeerClosed());
  EXPECT_TRUE(stop.WaitDone(std::chrono::seconds(10)));
}

TEST_F(ConcurrencyTest, SilentNewConnectionHoldsTheStopUntilFiveSecondsOld) {
  StartServer();
  RawClient silent(port_);
  ASSERT_TRUE(silent.connected());
  // A connection still in the listen backlog is dropped with the listener. Connections are
  // accepted in order, so once a later one has been answered the silent one is the server's.
  {
    RawClient probe(port_);
    ASSERT_TRUE(probe.Send("GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(probe.ReadReply());
  }
  StopThread stop(*server_, seconds(60));
  // Well under five seconds old: still open, and the stop still waits for it.
  EXPECT_FALSE(silent.PeerClosed(std::chrono::milliseconds(1000)));
  EXPECT_FALSE(stop.WaitDone(std::chrono::milliseconds(0)));
  // Once old enough it counts as idle and is closed, which ends the stop.
  EXPECT_TRUE(silent.PeerClosed(std::chrono::seconds(15)));
  EXPECT_TRUE(stop.WaitDone(std::chrono::seconds(10)));
}

TEST_F(ConcurrencyTest, DeadlineEndsTheStopWhileAConnectionIsStillBusy) {
  StartServer();
  RawClient busy(port_);
  ASSERT_TRUE(busy.Send("GET /inline-slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(gate_.WaitEntered());
  {
    StopThread stop(*server_, std::chrono::milliseconds(200));
    EXPECT_TRUE(stop.WaitDone(std::chrono::seconds(10)));
  }
  // The stop gave up on it without cutting it: the request still completes.
  gate_.Open();
  std::optional<ParsedReply> reply = busy.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "finished");
}

TEST(HeadBudgetConcurrencyTest, HeadsOnEveryLoopShareOneBudgetAndTheLargestAreRefused) {
  // Four loops, heads sent from four threads at once: evictions cross loops.
  auto router = std::make_shared<Router>();
  Server server(
      ServerOptions{
          .address = "127.0.0.1:0", .io_threads = 4, .head_memory_limit = std::size_t{1} << 20},
      router);
  server.Start([](const result::Error& e) { ADD_FAILURE() << e.message; });
  ASSERT_NE(server.port(), 0);
  const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(200 * 1024, 'f');
  constexpr int kThreads = 4;
  constexpr int kPerThread = 10;
  std::vector<std::unique_ptr<RawClient>> clients(kThreads * kPerThread);
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i) {
        clients[static_cast<std::size_t>(i)] = std::make_unique<RawClient>(server.port());
        clients[static_cast<std::size_t>(i)]->Send(head);
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  int refused = 0;
  for (std::unique_ptr<RawClient>& client : clients) {
    ASSERT_TRUE(client->connected()) << client->error();
    const std::string got = client->ReadUntilClose(std::chrono::milliseconds(200));
    if (got.empty()) continue;
    ++refused;
    EXPECT_EQ(got.rfind("HTTP/1.1 431 ", 0), 0U) << got;
  }
  // 40 heads of 200 KiB in 1 MiB: at most five fit.
  EXPECT_GE(refused, kThreads * kPerThread - 5);
  RawClient fresh(server.port());
  ASSERT_TRUE(fresh.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::optional<ParsedReply> reply = fresh.ReadReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status_line.rfind("HTTP/1.1 404 ", 0), 0U) << reply->status_line;
  clients.clear();
  server.Shutdown(std::chrono::steady_clock::now() + seconds(5));
}

}  // namespace
}  // namespace pixvale::httpserver
