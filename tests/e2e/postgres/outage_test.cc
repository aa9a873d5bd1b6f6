// A PostgreSQL server that goes away under a running server, or is not there yet when it starts.
// These tests stop the cluster of their program, so they have a program of their own.
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/api_forms.h"
#include "tests/e2e/engine.h"

namespace pixvale::e2e {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

class OutageTest : public EngineTest {
 protected:
  Engine engine() const override { return Engine::kPostgreSQL; }

  void TearDown() override {
    // A failed test may leave the cluster stopped; the next one needs it.
    if (cluster_stopped_) {
      EXPECT_TRUE(Cluster().Start());
    }
    EngineTest::TearDown();
  }

  const tests::TestServer& Cluster() { return static_cast<PostgresStore&>(*store_).cluster(); }
  void StopCluster() {
    ASSERT_TRUE(Cluster().Stop());
    cluster_stopped_ = true;
  }
  void StartCluster() {
    ASSERT_TRUE(Cluster().Start());
    cluster_stopped_ = false;
  }

  size_t WarningsNamingTheServer(const Process& process) {
    return EntriesNamingTheDatabase(process, "warning", store_->ServerEnv());
  }

  size_t ErrorEntries() {
    std::vector<LogEntry> entries = server_->LogEntries();
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                             [](const LogEntry& e) { return e.level == "error"; }));
  }

  bool cluster_stopped_ = false;
};

// A login the database could not answer: refused like bad credentials, without cookies.
void ExpectCleanLoginFailure(const std::optional<Reply>& reply) {
  ASSERT_TRUE(reply.has_value()) << "no reply";
  EXPECT_EQ(reply->status, 401);
  EXPECT_THAT(reply->body, AnyOf(std::string(kInvalidCredentials), std::string(kDatabaseError)));
  EXPECT_TRUE(reply->GetAll("Set-Cookie").empty());
}

TEST_F(OutageTest, RequestsDuringAnOutageFailCleanlyAndTheNextOnesSucceed) {
  std::optional<Tokens> tokens = LoginAdmin({{"User-Agent", "ios-pixvale/1"}});
  ASSERT_TRUE(tokens.has_value());
  ASSERT_EQ(Refresh(tokens->refresh).value_or(Reply{}).status, 200);

  StopCluster();
  const size_t errors_before = ErrorEntries();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ExpectCleanLoginFailure(PostLogin("admin", kAdminPassword, {}));
    std::optional<Reply> refresh = Refresh(tokens->refresh);
    ASSERT_TRUE(refresh.has_value());
    EXPECT_EQ(refresh->status, 401);
    // The access gate needs no database.
    EXPECT_EQ(Gate(tokens->access).value_or(Reply{}).status, 200);
  }
  EXPECT_TRUE(server_->Running());
  // Told apart from a wrong password: the database's failure is an error entry.
  EXPECT_GE(ErrorEntries(), errors_before + 3) << server_->Stderr();
  EXPECT_EQ(CountEntries(server_->LogEntries(), "warning", "[auth] Authentication failed: admin"),
            0u);

  StartCluster();
  EXPECT_TRUE(LoginAdmin().has_value());
  std::optional<Reply> refresh = Refresh(tokens->refresh);
  ASSERT_TRUE(refresh.has_value());
  ExpectEnvelope(*refresh, 200, "{\"success\":\"Refresh success.\"}\n");
  EXPECT_EQ(Stop(*server_), Exited(0)) << server_->Stderr();
}

TEST_F(OutageTest, RestartUnnoticedCostsAtMostOneRequest) {
  // Logins at once leave several connections idle in the server's pool.
  constexpr size_t kLogins = 8;
  std::vector<std::optional<Tokens>> sessions(kLogins);
  {
    std::vector<std::jthread> clients;
    for (size_t i = 0; i < kLogins; ++i)
      clients.emplace_back([&, i] { sessions[i] = LoginAdmin(); });
  }
  for (const std::optional<Tokens>& session : sessions) ASSERT_TRUE(session.has_value());
  const std::optional<Tokens>& tokens = sessions[0];
  StopCluster();
  StartCluster();
  // Every connection kept from before is gone: the first request may meet one of them, and
  // the pool drops the others with it.
  std::optional<Reply> first = PostLogin("admin", kAdminPassword, {});
  ASSERT_TRUE(first.has_value());
  if (first->status != 200) ExpectCleanLoginFailure(first);
  EXPECT_TRUE(LoginAdmin().has_value());
  EXPECT_EQ(Refresh(tokens->refresh).value_or(Reply{}).status, 200);
  EXPECT_EQ(Stop(*server_), Exited(0)) << server_->Stderr();
}

TEST_F(OutageTest, StartWaitsForADatabaseServerThatIsNotUpYet) {
  ASSERT_EQ(Stop(*server_), Exited(0)) << server_->Stderr();
  StopCluster();
  // The cluster starts once the new server has said that it cannot reach it, and tried again.
  auto starting = [&](Process& process) {
    if (!cluster_stopped_) return;
    EXPECT_TRUE(WaitUntil([&] { return WarningsNamingTheServer(process) >= 2; }, kReadyWait))
        << process.Stderr();
    StartCluster();
  };
  std::unique_ptr<Process> late = StartServer(BaseEnv(), work_dir_.path(), &port_, starting);
  ASSERT_NE(late, nullptr);
  EXPECT_GE(WarningsNamingTheServer(*late), 2u);
  EXPECT_THAT(late->Stderr(), Not(HasSubstr(store_->ServerEnv().at("DATABASE_PASSWORD"))));
  server_ = std::move(late);
  EXPECT_TRUE(LoginAdmin().has_value());
}

}  // namespace
}  // namespace pixvale::e2e
