// Servers on a primary and a streaming standby: the primary is stopped hard, the standby
// promoted, and the servers find the new primary by themselves. These tests make their own
// pair of PostgreSQL nodes, so they have a program of their own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/admin_harness.h"
#include "tests/e2e/api_forms.h"
#include "tests/support/postgres_replication.h"

namespace pixvale::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using tests::ReplicatedCluster;
using tests::Replication;

// A request stopped waiting by the statement time-out and the keepalives, with some slack for a
// loaded machine.
constexpr auto kFailFast = std::chrono::seconds(12);
// How soon after the promotion the servers must work again.
constexpr auto kRecovery = std::chrono::seconds(30);

class FailoverTest : public ServerTest {
 protected:
  void MakeCluster(Replication replication) {
    auto cluster = ReplicatedCluster::Make(replication);
    ASSERT_TRUE(cluster.has_value()) << cluster.error().message;
    cluster_ = std::move(*cluster);
  }

  // Both nodes listed, the primary first.
  Env BaseEnv() const override {
    Env env = ServerTest::BaseEnv();
    env["DATABASE_TYPE"] = "PostgreSQL";
    env["DATABASE_HOST"] = "127.0.0.1,127.0.0.1";
    env["DATABASE_PORT"] =
        std::to_string(cluster_->port(0)) + "," + std::to_string(cluster_->port(1));
    env["DATABASE_USER"] = "postgres";
    env["DATABASE_PASSWORD"] = cluster_->password();
    env["DATABASE_NAME"] = "pixvale";
    return env;
  }

  // A server of this test with its own port (and an operations listener when `ops_port`).
  Process* StartOne(int* port, int ops_port = 0) {
    *port = FreePort();
    Env env = BaseEnv();
    env["LISTEN_PORT"] = std::to_string(*port);
    if (ops_port != 0) env["OPS_LISTEN"] = "127.0.0.1:" + std::to_string(ops_port);
    std::unique_ptr<Process> process = StartServer(env, work_dir_.path(), port);
    if (!process) return nullptr;
    servers_.push_back(std::move(process));
    return servers_.back().get();
  }

  void TearDown() override {
    for (std::unique_ptr<Process>& server : servers_) {
      if (server->Running()) {
        EXPECT_EQ(Stop(*server), Exited(0)) << server->Stderr();
      }
    }
  }

  // The devices' UUIDs on one node.
  std::set<std::string> DevicesOn(int node) {
    std::set<std::string> devices;
    auto session = cluster_->Session(node);
    if (!session) {
      ADD_FAILURE() << session.error().message;
      return devices;
    }
    auto rows = (*session)->Query("SELECT uuid FROM devices");
    for (const auto& row : rows.value_or(std::vector<tests::PostgresReader::Row>{})) {
      devices.insert(row[0].value_or(""));
    }
    return devices;
  }

  std::optional<Reply> LoginAs(int port, const std::string& device_name) {
    return Exchange(port, Request("POST", "/api/v1/Login",
                                  {{"User-Agent", "Firefox/115"},
                                   {"X-Pixvale-Authorization", "deviceName=" + device_name}},
                                  LoginBody("admin", kAdminPassword)));
  }

  std::optional<Reply> RefreshOn(int port, const std::string& refresh_token) {
    return Exchange(port, Request("POST", "/api/v1/RefreshLogin",
                                  {{"Cookie", "RefreshToken=" + refresh_token}}));
  }

  std::optional<Reply> Health(int ops_port) {
    return Exchange(ops_port, Request("GET", "/healthz"));
  }

  std::unique_ptr<ReplicatedCluster> cluster_;
  std::vector<std::unique_ptr<Process>> servers_;
};

// The device of a login's reply; empty unless it succeeded.
std::string LoggedInDevice(const std::optional<Reply>& reply) {
  if (!reply || reply->status != 200) return "";
  for (const std::string& cookie : reply->GetAll("Set-Cookie")) {
    const std::string access = CookieValue(cookie, "AccessToken");
    if (!access.empty()) return DeviceOf(access);
  }
  return "";
}

// One request of the load: when it was sent, how long it took, and what came of it.
struct Outcome {
  Clock::time_point sent;
  milliseconds took{};
  bool ok = false;
  bool answered = false;
  std::string device;  // of a successful login
  size_t server = 0;
};

TEST_F(FailoverTest, SynchronousStandbyTakesOverUnderLoadWithEveryAcknowledgedLogin) {
  MakeCluster(Replication::kSynchronous);
  int ports[2] = {0, 0};
  ASSERT_NE(StartOne(&ports[0]), nullptr);
  ASSERT_NE(StartOne(&ports[1]), nullptr);
  std::optional<Tokens> session = LoginTokens(LoginAs(ports[0], "refresher"), "admin");
  ASSERT_TRUE(session.has_value());

  // Clients log in (a new device each time) and refresh, on both servers, until told to stop.
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::vector<Outcome> outcomes;
  constexpr size_t kClients = 4;
  std::vector<std::jthread> clients;
  for (size_t c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (size_t i = 0; !done.load(); ++i) {
        Outcome outcome;
        outcome.server = c % 2;
        outcome.sent = Clock::now();
        const int port = ports[outcome.server];
        std::optional<Reply> reply;
        if (i % 2 == 0) {
          reply = LoginAs(port, "client " + std::to_string(c) + "." + std::to_string(i));
          outcome.device = LoggedInDevice(reply);
          outcome.ok = !outcome.device.empty();
        } else {
          reply = RefreshOn(port, session->refresh);
          outcome.ok = reply && reply->status == 200;
        }
        outcome.answered = reply.has_value();
        outcome.took = duration_cast<milliseconds>(Clock::now() - outcome.sent);
        std::lock_guard lock(mutex);
        outcomes.push_back(std::move(outcome));
      }
    });
  }
  auto successes_since = [&](Clock::time_point since, size_t server) {
    std::lock_guard lock(mutex);
    return std::count_if(outcomes.begin(), outcomes.end(), [&](const Outcome& o) {
      return o.ok && o.server == server && o.sent >= since;
    });
  };

  ASSERT_TRUE(
      WaitUntil([&] { return successes_since({}, 0) >= 5 && successes_since({}, 1) >= 5; }));
  cluster_->StopHard(0);
  // Requests sent from here on cannot have been answered by the old primary.
  const Clock::time_point stopped = Clock::now();
  // An operator or a manager takes a moment to promote: meanwhile requests fail, and fast.
  auto failures_since = [&](Clock::time_point since) {
    std::lock_guard lock(mutex);
    return std::count_if(outcomes.begin(), outcomes.end(),
                         [&](const Outcome& o) { return !o.ok && o.sent >= since; });
  };
  EXPECT_TRUE(WaitUntil([&] { return failures_since(stopped) >= 4; }, kFailFast));
  ASSERT_TRUE(cluster_->Promote(1));
  const Clock::time_point promoted = Clock::now();
  const bool recovered = WaitUntil(
      [&] { return successes_since(promoted, 0) >= 3 && successes_since(promoted, 1) >= 3; },
      kRecovery);
  done = true;
  clients.clear();
  ASSERT_TRUE(recovered) << servers_[0]->Stderr() << servers_[1]->Stderr();

  // Figures for the operator's guide: how long the switch took and what it cost.
  Clock::time_point first_success = Clock::time_point::max();
  milliseconds slowest_failure{};
  size_t failed = 0;
  size_t acknowledged = 0;
  size_t found = 0;
  milliseconds slowest{};
  const std::set<std::string> on_new_primary = DevicesOn(1);
  for (const Outcome& o : outcomes) {
    EXPECT_TRUE(o.answered) << "a request sent "
                            << duration_cast<milliseconds>(o.sent - stopped).count()
                            << " ms after the stop got no reply";
    EXPECT_LT(o.took, kFailFast);
    slowest = std::max(slowest, o.took);
    if (o.sent >= stopped && !o.ok) {
      ++failed;
      slowest_failure = std::max(slowest_failure, o.took);
    }
    if (o.sent >= stopped && o.ok) first_success = std::min(first_success, o.sent + o.took);
    if (!o.device.empty()) {
      ++acknowledged;
      if (on_new_primary.contains(o.device)) {
        ++found;
      } else {
        ADD_FAILURE() << "acknowledged login of device " << o.device
                      << " is not on the new primary";
      }
    }
  }
  std::cout << "failover: pg_promote returned "
            << duration_cast<milliseconds>(promoted - stopped).count()
            << " ms after the stop; first success on the new primary "
            << duration_cast<milliseconds>(first_success - stopped).count()
            << " ms after the stop; " << failed << " of " << outcomes.size()
            << " requests failed since the stop, the slowest failure in " << slowest_failure.count()
            << " ms; slowest reply " << slowest.count()
            << " ms; acknowledged logins found on the new primary: " << found << " of "
            << acknowledged << "\n";
}

TEST_F(FailoverTest, HealthFollowsThePrimaryAndAFencedOldPrimaryIsLeft) {
  MakeCluster(Replication::kAsynchronous);
  int port = 0;
  const int ops = FreePort();
  Process* server = StartOne(&port, ops);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(Health(ops).value_or(Reply{}).status, 200);
  ASSERT_FALSE(LoggedInDevice(LoginAs(port, "before")).empty());

  // No writable server: the standby answers, but only for reading.
  cluster_->StopHard(0);
  std::optional<Reply> unhealthy = Health(ops);
  ASSERT_TRUE(unhealthy.has_value());
  EXPECT_EQ(unhealthy->status, 503) << unhealthy->body;

  ASSERT_TRUE(cluster_->Promote(1));
  EXPECT_TRUE(WaitUntil([&] { return Health(ops).value_or(Reply{}).status == 200; }, kRecovery));
  std::string after;
  EXPECT_TRUE(WaitUntil([&] { return !(after = LoggedInDevice(LoginAs(port, "after"))).empty(); },
                        kRecovery))
      << server->Stderr();
  EXPECT_TRUE(DevicesOn(1).contains(after));
  std::optional<Reply> metrics = Exchange(ops, Request("GET", "/metrics"));
  ASSERT_TRUE(metrics.has_value());
  EXPECT_THAT(metrics->body,
              ::testing::ContainsRegex("pixvale_database_reconnections_total [1-9]"));
  EXPECT_THAT(metrics->body, ::testing::ContainsRegex("pixvale_database_failovers_total [1-9]"));

  // The old primary comes back as it was: a second writable server, listed first. A server
  // started now writes there, which is what fencing it is for.
  ASSERT_TRUE(cluster_->Start(0));
  int late_port = 0;
  Process* late = StartOne(&late_port);
  ASSERT_NE(late, nullptr);
  const std::string split = LoggedInDevice(LoginAs(late_port, "split"));
  ASSERT_FALSE(split.empty());
  EXPECT_TRUE(DevicesOn(0).contains(split));

  // Fenced, it refuses writes on the sessions it has (25006), and new sessions pass it by. A
  // login whose transaction met the refusal fails (it may have read there), as a database
  // failure does; the sessions there are dropped with it, and the next logins go to the new
  // primary.
  ASSERT_TRUE(cluster_->FenceReadOnly(0));
  size_t failed = 0;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    std::optional<Reply> reply = LoginAs(late_port, "fenced " + std::to_string(i));
    ASSERT_TRUE(reply.has_value());
    const std::string device = LoggedInDevice(reply);
    if (device.empty()) {
      ++failed;
      EXPECT_EQ(reply->status, 401);
      EXPECT_EQ(reply->body, kDatabaseError);
      continue;
    }
    EXPECT_TRUE(DevicesOn(1).contains(device));
    EXPECT_FALSE(DevicesOn(0).contains(device));
  }
  EXPECT_LE(failed, 1u) << late->Stderr();
}

}  // namespace
}  // namespace pixvale::e2e
