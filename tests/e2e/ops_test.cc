// The health and metrics listener that OPS_LISTEN turns on.
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace pixvale::e2e {
namespace {

// The fixture is built anew for each test, so each gets its own ops port and scratch directory.
// port_ is the API port and ops_port_ the separate listener; the tests check that neither does the
// other's work.
class OpsTest : public ServerTest {
 protected:
  Env OpsEnv() const {
    Env env = BaseEnv();
    env["OPS_LISTEN"] = "127.0.0.1:" + std::to_string(ops_port_);
    return env;
  }

  std::unique_ptr<Process> StartWithOps() {
    auto server = Start(OpsEnv());
    // The ops port gets its own wait, because a scrape sent before it listens would fail. The
    // server's error output goes into the failure, since the process ends when the pointer is
    // dropped.
    if (server != nullptr && !server->WaitForPort(ops_port_)) {
      ADD_FAILURE() << "no ops listener; stderr:\n" << server->Stderr();
      return nullptr;
    }
    return server;
  }

  std::optional<Reply> Get(int port, const std::string& path) {
    return Exchange(port, Request("GET", path));
  }

  // Every sample of a scrape, by its name and labels as written.
  static std::map<std::string, std::string> Samples(const std::string& text) {
    std::map<std::string, std::string> samples;
    for (const std::string& line : SplitLines(text)) {
      if (line.empty() || line[0] == '#') continue;
      // Splits at the last space, because label values may contain spaces themselves. Values stay
      // text, so the tests compare "1" and not a number.
      const size_t space = line.rfind(' ');
      samples[line.substr(0, space)] = line.substr(space + 1);
    }
    return samples;
  }

  std::map<std::string, std::string> Scrape() {
    auto reply = Get(ops_port_, "/metrics");
    if (!reply || reply->status != 200) {
      // Not fatal: the caller gets an empty map, and looking up a series in it gives "", which
      // equals no expected value.
      ADD_FAILURE() << "scrape failed";
      return {};
    }
    return Samples(reply->body);
  }

  // promtool's verdict on a scrape: its exit code and what it printed.
  std::pair<std::optional<ExitStatus>, std::string> Promtool(const std::string& text) {
    const std::string input = scratch_.File("scrape.txt");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the shell opens it as promtool's input.
    std::ofstream(input, std::ios::binary) << text;
    auto check = Process::SpawnProgram("/bin/sh", {"-c", "promtool check metrics < " + input}, {},
                                       scratch_.path());
    // An empty status differs from Exited(0), so a check that could not be started does not pass.
    if (!check) return {std::nullopt, ""};
    std::optional<ExitStatus> status = check->Finish();
    return {status, check->Stdout() + check->Stderr()};
  }

  std::optional<Reply> Login(const std::string& password) {
    // The password goes into the JSON as it is, so it must not contain quotes or backslashes.
    const std::string body = "{\"user\":\"admin\",\"password\":\"" + password + "\"}";
    return Exchange(port_, Request("POST", "/api/v1/Login", {}, body));
  }

  int ops_port_ = FreePort();
  TempDir scratch_;
};

TEST_F(OpsTest, CountsLoginsAndRequestsInTheExpositionFormat) {
  auto server = StartWithOps();
  ASSERT_NE(server, nullptr);
  auto health = Get(ops_port_, "/healthz");
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok");

  auto good = Login(kAdminPassword);
  auto bad = Login("wrong password");
  ASSERT_TRUE(good && bad);
  EXPECT_EQ(good->status, 200);
  EXPECT_EQ(bad->status, 401);
  // The API port keeps its own routes only.
  for (const char* path : {"/metrics", "/healthz"}) {
    auto reply = Get(port_, path);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 404) << path;
  }
  // One connection stays open through the scrape.
  auto held = Connection::Open(port_);
  ASSERT_NE(held, nullptr);
  // Sent without a token, so it is answered with an error and counted below as the 4xx of its
  // route.
  ASSERT_TRUE(held->Send(Request("GET", "/api/v1/Info")));
  ASSERT_TRUE(held->Read().has_value());

  // A reply is counted once written, which the client may see first.
  EXPECT_TRUE(
      WaitUntil([&] { return Scrape()["pixvale_http_request_duration_seconds_count"] == "5"; }));
  auto reply = Get(ops_port_, "/metrics");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const auto [verdict, said] = Promtool(reply->body);
  EXPECT_EQ(verdict, Exited(0)) << said << reply->body;

  std::map<std::string, std::string> samples = Samples(reply->body);
  // The five requests are two logins, the two unknown paths on the API port, counted under
  // "other", and the Info request. The health check and the scrapes on the ops port are not among
  // them. Series expected at "0" must really be present, as a missing one reads as "".
  const std::map<std::string, std::string> expected{
      {"pixvale_logins_total{outcome=\"success\"}", "1"},
      {"pixvale_logins_total{outcome=\"refused\"}", "1"},
      {"pixvale_logins_total{outcome=\"database_error\"}", "0"},
      {"pixvale_http_requests_total{route=\"/api/v1/Login\",code=\"2xx\"}", "1"},
      {"pixvale_http_requests_total{route=\"/api/v1/Login\",code=\"4xx\"}", "1"},
      {"pixvale_http_requests_total{route=\"/api/v1/Login\",code=\"5xx\"}", "0"},
      {"pixvale_http_requests_total{route=\"/api/v1/Info\",code=\"4xx\"}", "1"},
      {"pixvale_http_requests_total{route=\"other\",code=\"4xx\"}", "2"},
      {"pixvale_http_request_duration_seconds_count", "5"},
      {"pixvale_worker_queue_wait_seconds_count{pool=\"blocking\"}", "2"},
      {"pixvale_worker_queue_length{pool=\"blocking\"}", "0"},
      {"pixvale_database_errors_total", "0"},
      {"pixvale_build_info{version=\"" PIXVALE_VERSION "\"}", "1"},
  };
  for (const auto& [series, value] : expected) {
    EXPECT_EQ(samples[series], value) << series;
  }
  // At least one, not exactly one: connections of earlier requests may not have been taken off the
  // gauge yet.
  EXPECT_GE(std::stoi(samples["pixvale_http_open_connections"]), 1);

  held.reset();
  // Polled because the server notices the closed connection a little later than the client drops
  // it.
  EXPECT_TRUE(WaitUntil([&] { return Scrape()["pixvale_http_open_connections"] == "0"; }));
  EXPECT_EQ(Stop(*server), Exited(0));
}

TEST_F(OpsTest, CountsRefusedLoginsByReasonTheThrottledOnesIncluded) {
  Env env = OpsEnv();
  env["LOGIN_FAILURE_LIMIT"] = "2";
  auto server = Start(env);
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(server->WaitForPort(ops_port_));
  // The order matters. A wrong password and an unknown user use up the limit of 2, so the third
  // body is throttled although it is only the second attempt for "admin". The empty object still
  // counts as an invalid request, not a throttled one.
  const std::vector<std::string> bodies = {R"({"user":"admin","password":"wrong"})",
                                           R"({"user":"nobody","password":"x"})",
                                           R"({"user":"admin","password":"wrong"})", "{}"};
  for (const std::string& body : bodies) {
    ASSERT_TRUE(Exchange(port_, Request("POST", "/api/v1/Login", {}, body)).has_value());
  }
  std::map<std::string, std::string> samples = Scrape();
  const std::map<std::string, std::string> expected{
      {"pixvale_login_refusals_total{reason=\"wrong_password\"}", "1"},
      {"pixvale_login_refusals_total{reason=\"unknown_user\"}", "1"},
      {"pixvale_login_refusals_total{reason=\"account_type\"}", "0"},
      {"pixvale_login_refusals_total{reason=\"invalid_request\"}", "1"},
      {"pixvale_login_refusals_total{reason=\"throttled\"}", "1"},
      {"pixvale_logins_total{outcome=\"refused\"}", "4"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(samples[name], value) << name;
  EXPECT_EQ(Stop(*server), Exited(0));
}

TEST_F(OpsTest, HealthFailsWhileTheDatabaseStaysLocked) {
  auto server = StartWithOps();
  ASSERT_NE(server, nullptr);
  {
    auto locker = Database::Open(DbPath(), /*writable=*/true);
    ASSERT_NE(locker, nullptr);
    // Held for the whole request: readers cannot take the file's shared lock meanwhile.
    ASSERT_TRUE(locker->Exec("BEGIN EXCLUSIVE"));
    auto locked = Get(ops_port_, "/healthz");
    ASSERT_TRUE(locked.has_value());
    EXPECT_EQ(locked->status, 503);
    EXPECT_NE(locked->body, "ok");
    // The lock has to be released before the next health check, which must find the database
    // readable again without a restart.
    ASSERT_TRUE(locker->Exec("ROLLBACK"));
  }
  auto healthy = Get(ops_port_, "/healthz");
  ASSERT_TRUE(healthy.has_value());
  EXPECT_EQ(healthy->status, 200);
  EXPECT_EQ(healthy->body, "ok");
  // The one error is the health check made under the lock; the successful one adds nothing.
  EXPECT_EQ(Scrape()["pixvale_database_errors_total"], "1");
  EXPECT_EQ(Stop(*server), Exited(0));
}

TEST_F(OpsTest, ListensOnTheApiPortAloneWithoutTheVariable) {
  auto server = Start();
  ASSERT_NE(server, nullptr);
  // Compares the whole list, so any further listening port would fail the test, not just the one
  // in ops_port_.
  EXPECT_EQ(server->ListeningPorts(), std::vector<int>{port_});
  EXPECT_EQ(Stop(*server), Exited(0));
}

}  // namespace
}  // namespace pixvale::e2e
