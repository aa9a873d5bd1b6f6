// Two servers on one PostgreSQL database share the login throttle's counts: refusals on either
// hold the client back on both, and a success on either clears them.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/engine.h"

namespace pixvale::e2e {
namespace {

class SharedThrottleTest : public EngineTest {
 protected:
  Engine engine() const override { return Engine::kPostgreSQL; }
  Env BaseEnv() const override {
    Env env = EngineTest::BaseEnv();
    env["LOGIN_FAILURE_LIMIT"] = "3";
    env["LOGIN_EVENTS"] = "on";
    return env;
  }
  void TearDown() override {
    if (other_ && other_->Running()) {
      EXPECT_EQ(Stop(*other_), Exited(0)) << other_->Stderr();
    }
    EngineTest::TearDown();
  }
  int StartOther() {
    int port = FreePort();
    Env env = BaseEnv();
    env["LISTEN_PORT"] = std::to_string(port);
    other_ = StartServer(env, work_dir_.path(), &port);
    return other_ ? port : 0;
  }
  int Status(const char* password, int port) {
    std::optional<Reply> reply = PostLogin("admin", password, {}, port);
    return reply ? reply->status : 0;
  }

  std::unique_ptr<Process> other_;
};

TEST_F(SharedThrottleTest, RefusalsOnEitherServerHoldTheClientBackOnBoth) {
  const int b = StartOther();
  ASSERT_NE(b, 0);
  EXPECT_EQ(Status("wrong", port_), 401);
  EXPECT_EQ(Status("wrong", b), 401);
  // A success on either clears the address for both.
  EXPECT_EQ(Status(kAdminPassword, b), 200);
  EXPECT_EQ(Status("wrong", port_), 401);
  EXPECT_EQ(Status("wrong", b), 401);
  EXPECT_EQ(Status("wrong", port_), 401);

  std::optional<Reply> held = PostLogin("admin", kAdminPassword, {}, b);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->status, 429);
  EXPECT_EQ(held->body, "{\"error\":\"Too many failed logins. Try again later.\"}\n");
  ASSERT_TRUE(held->Get("Retry-After").has_value());
  EXPECT_GT(std::stoi(*held->Get("Retry-After")), 800);
  EXPECT_EQ(Status(kAdminPassword, port_), 429);
  EXPECT_TRUE(other_->WaitForEntry("warning", "[auth] Login refused from 127.0.0.1: throttled"));

  const std::vector<Database::Row> counts =
      Rows("SELECT key, refusals FROM login_failures ORDER BY key");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0][0], "address 127.0.0.1");
  EXPECT_EQ(counts[0][1], "3");
}

// A hold read from the database is remembered until it ends: the held client's next attempts
// are answered on the I/O thread, without a trip to a pool and the database.
TEST_F(SharedThrottleTest, AHeldClientIsAnsweredWithoutTheDatabase) {
  const int ops = FreePort();
  Env env = BaseEnv();
  const int port = FreePort();
  env["LISTEN_PORT"] = std::to_string(port);
  env["OPS_LISTEN"] = "127.0.0.1:" + std::to_string(ops);
  int bound = port;
  other_ = StartServer(env, work_dir_.path(), &bound);
  ASSERT_TRUE(other_ && other_->WaitForPort(ops));
  // Jobs taken by either pool so far.
  const auto pooled = [ops]() -> int {
    std::optional<Reply> scrape = Exchange(ops, Request("GET", "/metrics"));
    if (!scrape || scrape->status != 200) return -1;
    int jobs = 0;
    for (const char* pool : {"blocking", "waiting"}) {
      const std::string series =
          std::string("pixvale_worker_queue_wait_seconds_count{pool=\"") + pool + "\"} ";
      const std::size_t at = scrape->body.find(series);
      if (at == std::string::npos) return -1;
      jobs += std::stoi(scrape->body.substr(at + series.size()));
    }
    return jobs;
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Status("wrong", port), 401) << i;
  EXPECT_EQ(Status(kAdminPassword, port), 429);  // read from the database, and remembered
  const int before = pooled();
  ASSERT_GE(before, 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Status(kAdminPassword, port), 429) << i;
  EXPECT_EQ(pooled(), before);
}

}  // namespace
}  // namespace pixvale::e2e
