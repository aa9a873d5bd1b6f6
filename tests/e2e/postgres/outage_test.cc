// A PostgreSQL server that goes away under a running server, or is not there yet when it starts.
// These tests stop the cluster of their program, so they have a program of their own.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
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

// The cluster's postmaster and its backends, stopped with SIGSTOP for the life of the object: a
// database host that no longer answers, yet keeps its sockets open.
class FrozenCluster {
 public:
  FrozenCluster() {
    const char* ctl = ::getenv("PIXVALE_TEST_PG_CTL");  // "<script> --ctl DIR"
    const std::string text = ctl != nullptr ? ctl : "";
    const size_t at = text.rfind("--ctl ");
    if (at == std::string::npos) return;
    std::ifstream pid_file(text.substr(at + 6) + "/data/postmaster.pid");
    pid_t postmaster = 0;
    if (!(pid_file >> postmaster) || postmaster <= 0) return;
    Stop(postmaster);
    // Stopped, the postmaster starts no new backend while the old ones are found.
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return;
    while (const dirent* entry = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid > 0 && ParentOf(pid) == postmaster) Stop(pid);
    }
    ::closedir(proc);
  }
  ~FrozenCluster() {
    for (pid_t pid : stopped_) ::kill(pid, SIGCONT);
  }
  FrozenCluster(const FrozenCluster&) = delete;
  FrozenCluster& operator=(const FrozenCluster&) = delete;

  // How many processes were stopped (the postmaster and its children).
  size_t size() const { return stopped_.size(); }

 private:
  static pid_t ParentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');  // the name may hold spaces and parentheses
    if (name_end == std::string::npos) return 0;
    char state = 0;
    pid_t parent = 0;
    std::istringstream(line.substr(name_end + 1)) >> state >> parent;
    return parent;
  }
  void Stop(pid_t pid) {
    if (::kill(pid, SIGSTOP) == 0) stopped_.push_back(pid);
  }

  std::vector<pid_t> stopped_;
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

// A database host that stops answering (its processes stopped, their sockets open) fails the
// health check within its budget and the requests that need it within the query deadline,
// instead of holding them and their workers for as long as the kernel keeps the connections.
TEST_F(OutageTest, ADatabaseThatStopsAnsweringFailsRequestsWithinTheirDeadlines) {
  using std::chrono::seconds;
  ASSERT_EQ(Stop(*server_), Exited(0)) << server_->Stderr();
  const int ops_port = FreePort();
  Env env = BaseEnv();
  env["OPS_LISTEN"] = "127.0.0.1:" + std::to_string(ops_port);
  env["DATABASE_QUERY_DEADLINE"] = "2s";
  server_ = StartServer(env, work_dir_.path(), &port_);
  ASSERT_NE(server_, nullptr);
  ASSERT_TRUE(server_->WaitForPort(ops_port)) << server_->Stderr();
  std::optional<Tokens> tokens = LoginAdmin();
  ASSERT_TRUE(tokens.has_value());

  // One request on a fresh connection, read for at most `wait`.
  auto ask = [](int port, const std::string& request, std::chrono::milliseconds wait) {
    std::unique_ptr<Connection> conn = Connection::Open(port);
    return conn != nullptr && conn->Send(request) ? conn->Read(false, wait) : std::nullopt;
  };
  const std::string health = Request("GET", "/healthz");
  const std::string login =
      Request("POST", "/api/v1/Login", {},
              std::string("{\"user\":\"admin\",\"password\":\"") + kAdminPassword + "\"}");
  {
    FrozenCluster frozen;
    ASSERT_GE(frozen.size(), 2u) << "no postmaster with backends found";
    for (int i = 0; i < 2; ++i) {  // the second finds no idle session and must connect
      SCOPED_TRACE(i);
      const auto start = std::chrono::steady_clock::now();
      std::optional<Reply> unhealthy = ask(ops_port, health, seconds(3));
      ASSERT_TRUE(unhealthy.has_value()) << "no /healthz reply within 3 s";
      EXPECT_EQ(unhealthy->status, 503);
      EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(3));
    }
    // Two logins at once, each on a worker of its own: the deadline holds for both.
    std::vector<std::thread> logins;
    for (int i = 0; i < 2; ++i) {
      logins.emplace_back([&] { ExpectCleanLoginFailure(ask(port_, login, seconds(6))); });
    }
    // The access gate needs no database, and is not held meanwhile.
    EXPECT_EQ(Gate(tokens->access).value_or(Reply{}).status, 200);
    for (std::thread& t : logins) t.join();
  }
  // Answered again once the database is: no dropped session is handed out.
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::optional<Reply> healthy = ask(ops_port, health, seconds(3));
        return healthy && healthy->status == 200;
      },
      seconds(10)));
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
