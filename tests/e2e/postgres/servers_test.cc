// Several servers on one PostgreSQL database: tokens issued by one are honoured by the others, a
// device is one row whichever server it logs in on, a revocation reaches all of them, and
// servers starting together make one first account. Then start-ups the server refuses.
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

using ::testing::HasSubstr;
using ::testing::Not;

// Server A is the fixture's own (port_); others join it on the same database.
class ServersTest : public EngineTest {
 protected:
  Engine engine() const override { return Engine::kPostgreSQL; }

  // Stops the servers that StartAnother added before the base teardown runs. An entry whose
  // process is no longer running is passed over; a running one must end with status 0, or the test
  // fails with that server's log.
  void TearDown() override {
    for (auto& [port, process] : others_) {
      if (process && process->Running()) {
        EXPECT_EQ(Stop(*process), Exited(0)) << process->Stderr();
      }
    }
    EngineTest::TearDown();
  }

  // Starts another server with this test's environment and `extra`; its port, 0 on failure.
  int StartAnother(const Env& extra = {}) {
    // StartServer takes the port by pointer, so the value stored and returned below is the one it
    // leaves there, not necessarily the one FreePort gave.
    int port = FreePort();
    Env env = BaseEnv();
    env["LISTEN_PORT"] = std::to_string(port);
    // Applied last, so a variable in `extra` replaces the one of the same name from BaseEnv:
    // {"JWT_SECRET", "another secret"} gives a server with a secret of its own.
    for (const auto& [name, value] : extra) env[name] = value;
    std::unique_ptr<Process> process = StartServer(env, work_dir_.path(), &port);
    if (!process) return 0;
    // others_ owns the process from here on and keeps the order of starting, so others_[0] is the
    // first server a test added.
    others_.emplace_back(port, std::move(process));
    return port;
  }

  std::vector<std::pair<int, std::unique_ptr<Process>>> others_;
};

// The ASSERT leaves only this helper: a missing reply is recorded as a failure and never
// dereferenced, but the calling test goes on.
void ExpectStatus(const std::optional<Reply>& reply, int status) {
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, status) << reply->body;
}

TEST_F(ServersTest, TokensOfOneServerAreHonouredByAnother) {
  const int b = StartAnother();
  ASSERT_NE(b, 0);
  std::optional<Tokens> tokens = LoginAdmin({{"User-Agent", "Chrome/120"}});
  ASSERT_TRUE(tokens.has_value());

  ExpectStatus(Gate(tokens->access, b), 200);
  // The same server without a token: the 401 shows that it was the token that opened the gate in
  // the line above.
  ExpectStatus(Exchange(b, Request("GET", "/api/v1/Info")), 401);

  std::optional<Reply> renewed = Refresh(tokens->refresh, b);
  ASSERT_TRUE(renewed.has_value());
  ExpectEnvelope(*renewed, 200, "{\"success\":\"Refresh success.\"}\n");
  std::vector<std::string> cookies = renewed->GetAll("Set-Cookie");
  // A refresh sets one cookie, the new access token; the refresh token stays as it was.
  ASSERT_EQ(cookies.size(), 1u);
  const std::string access = CookieValue(cookies[0], "AccessToken");
  ASSERT_EQ(AccessClaims(access).value_or(Claims{}).did, DeviceOf(tokens->refresh));
  // The way back: the token renewed on the second server must open the gate of the first, which
  // did not issue it.
  ExpectStatus(Gate(access, port_), 200);

  // The shared secret is what opens the gates: a server with another one refuses the token,
  // though the device's key still buys it tokens of its own.
  const int other = StartAnother({{"JWT_SECRET", "another secret"}});
  ASSERT_NE(other, 0);
  ExpectStatus(Gate(tokens->access, other), 401);
  ExpectStatus(Refresh(tokens->refresh, other), 200);
}

TEST_F(ServersTest, ConcurrentLoginsNamingOneDeviceUseItOnEveryServer) {
  const int b = StartAnother();
  ASSERT_NE(b, 0);
  // This login makes the device row. The later ones send another User-Agent and other names, so a
  // login that rewrote the row or added one would show when the rows are compared at the end.
  std::optional<Tokens> first =
      LoginAdmin({{"User-Agent", "ios-pixvale/3"},
                  {"X-Pixvale-Authorization", "deviceName=\"Shared Phone\""}});
  ASSERT_TRUE(first.has_value());
  const std::vector<Database::Row> devices =
      Rows("SELECT uuid, name, type, refresh_key FROM devices");
  ASSERT_EQ(devices.size(), 1u);
  const std::string device = devices[0][0].value_or("");
  ASSERT_EQ(DeviceOf(first->refresh), device);

  constexpr size_t kLogins = 8;
  // Sized before the threads start: each one writes only its own slot, so no lock is needed.
  std::vector<std::optional<Reply>> replies(kLogins);
  {
    // The jthreads join when this block ends, so every reply is in place before the loop below
    // reads it.
    std::vector<std::jthread> clients;
    for (size_t i = 0; i < kLogins; ++i) {
      clients.emplace_back([&, i] {
        replies[i] =
            PostLogin("admin", kAdminPassword,
                      {{"User-Agent", "Chrome/1"},
                       {"X-Pixvale-Authorization",
                        "deviceUUID=" + device + ", deviceName=login " + std::to_string(i)}},
                      i % 2 == 0 ? port_ : b);
      });
    }
  }
  for (size_t i = 0; i < kLogins; ++i) {
    SCOPED_TRACE(i);
    std::optional<Tokens> tokens = LoginTokens(replies[i], "admin");
    ASSERT_TRUE(tokens.has_value());
    EXPECT_EQ(DeviceOf(tokens->access), device);
    std::optional<Token> refresh = SplitToken(tokens->refresh);
    ASSERT_TRUE(refresh.has_value());
    // Column 3 is the refresh_key read before the concurrent logins. A login that had made a new
    // key would sign with that one and fail here.
    EXPECT_TRUE(SignedWith(*refresh, devices[0][3].value_or("")));
  }
  EXPECT_EQ(Rows("SELECT uuid, name, type, refresh_key FROM devices"), devices);
  // The fixture's server did create the first device, so only names beginning with "login" are
  // ruled out in its log. The second server must have created none at all.
  EXPECT_THAT(server_->Stderr(), Not(HasSubstr("[db] Creating device: login")));
  EXPECT_THAT(others_[0].second->Stderr(), Not(HasSubstr("[db] Creating device:")));
}

TEST_F(ServersTest, RevocationStopsRefreshOnEveryServerAtOnce) {
  const int b = StartAnother();
  ASSERT_NE(b, 0);
  // The two devices log in on different servers, so each refresh token is also tried on a server
  // that did not issue it.
  std::optional<Tokens> lost = LoginAdmin({{"User-Agent", "android-pixvale/1"}});
  std::optional<Tokens> kept = LoginAdmin({{"User-Agent", "Firefox/115"}}, b);
  ASSERT_TRUE(lost && kept);
  // Both tokens must work on both servers first; otherwise the refusals below could have another
  // cause than the revocation.
  for (int port : {port_, b}) {
    ExpectStatus(Refresh(lost->refresh, port), 200);
    ExpectStatus(Refresh(kept->refresh, port), 200);
  }

  AdminRun run = Admin({"devices", "revoke", DeviceOf(lost->refresh)});
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  EXPECT_THAT(run.out, ::testing::StartsWith("Revoked 1 device."));

  for (int port : {port_, b}) {
    SCOPED_TRACE(port);
    ExpectRefreshRefused(Refresh(lost->refresh, port));
    ExpectRefreshes(Refresh(kept->refresh, port));
    // Access tokens are not looked up: the one already issued stays good until it expires.
    ExpectStatus(Gate(lost->access, port), 200);
  }
}

TEST_F(ServersTest, ServersStartedTogetherOnAnEmptyDatabaseMakeOneAdministrator) {
  constexpr size_t kRounds = 3;
  constexpr size_t kServers = 3;
  // Each round takes a new database, since only one without accounts lets the servers race to make
  // the administrator.
  for (size_t round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<PostgresStore> empty = PostgresStore::Make();
    ASSERT_NE(empty, nullptr);
    Env env = BaseEnv();
    // The empty store's variables replace those of the fixture's database, which already has its
    // administrator.
    for (const auto& [name, value] : empty->ServerEnv()) env[name] = value;

    std::vector<int> ports(kServers);
    std::vector<std::unique_ptr<Process>> servers(kServers);
    {
      std::vector<std::jthread> starts;
      for (size_t i = 0; i < kServers; ++i) {
        starts.emplace_back([&, i] {
          ports[i] = FreePort();
          // A copy for each thread, because LISTEN_PORT differs; the shared `env` is only read.
          Env own = env;
          own["LISTEN_PORT"] = std::to_string(ports[i]);
          servers[i] = StartServer(own, work_dir_.path(), &ports[i]);
        });
      }
    }
    // Summed over the servers of the round, since any of them may win: 0 + 1 + 0 passes, 1 + 1 + 0
    // does not.
    size_t created = 0;
    for (size_t i = 0; i < kServers; ++i) {
      ASSERT_NE(servers[i], nullptr);
      created += CountEntries(servers[i]->LogEntries(), "info", "[db] Creating user: admin");
    }
    EXPECT_EQ(created, 1u);
    // The log tells who made the account; the table must agree and hold exactly one row.
    std::optional<std::vector<Database::Row>> admins =
        empty->Query("SELECT username, auth_type FROM users");
    ASSERT_TRUE(admins.has_value());
    EXPECT_EQ(*admins, (std::vector<Database::Row>{{"admin", "Local"}}));
    for (size_t i = 0; i < kServers; ++i) {
      // The servers that lost the race must log the administrator in as well.
      EXPECT_TRUE(LoginAdmin({}, ports[i]).has_value()) << "server " << i;
      EXPECT_EQ(Stop(*servers[i]), Exited(0)) << servers[i]->Stderr();
    }
  }
}

// ---- start-ups the database refuses ----

struct RefusedStart {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
  std::string name;
  // The one variable replaced by `value`; the others keep the store's working settings.
  std::string variable;
  std::string value;
};

// GoogleTest finds this overload by argument type and prints the case's name in its messages.
void PrintTo(const RefusedStart& c, std::ostream* os) { *os << c.name; }

class RefusedStartTest : public ServerTest, public ::testing::WithParamInterface<RefusedStart> {
 protected:
  void SetUp() override {
    store_ = PostgresStore::Make();
    ASSERT_NE(store_, nullptr);
  }
  std::unique_ptr<PostgresStore> store_;
};

TEST_P(RefusedStartTest, EndsWithOneFatalEntryNamingTheTargetButNoPassword) {
  const RefusedStart& c = GetParam();
  Env env = BaseEnv();
  for (const auto& [name, value] : store_->ServerEnv()) env[name] = value;
  // Must follow the loop above, which would otherwise put the working value back.
  env[c.variable] = c.value;
  std::unique_ptr<Process> process = RunToEnd({"serve"}, env);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->WaitExit(), Exited(1));

  std::vector<LogEntry> fatal;
  for (const LogEntry& e : process->LogEntries()) {
    if (e.level == "fatal") fatal.push_back(e);
  }
  ASSERT_EQ(fatal.size(), 1u) << process->Stderr();
  for (const char* variable :
       {"DATABASE_HOST", "DATABASE_PORT", "DATABASE_USER", "DATABASE_NAME"}) {
    // Compared with what the server was given, not with the store's own settings: in the
    // UnknownUser case the message must name "nobody_here".
    EXPECT_THAT(fatal[0].msg, HasSubstr(env[variable])) << variable;
  }
  // A refusal is final: no attempt is made again.
  EXPECT_EQ(EntriesNamingTheDatabase(*process, "warning", env), 0u) << process->Stderr();
  // In the WrongPassword case the password sent is not the store's, so both are looked for.
  for (const std::string& secret : {env["DATABASE_PASSWORD"], store_->settings().password}) {
    EXPECT_THAT(process->Stderr(), Not(HasSubstr(secret)));
    EXPECT_THAT(process->Stdout(), Not(HasSubstr(secret)));
  }
}

// Each case breaks one variable, so the refusal can be traced to it.
INSTANTIATE_TEST_SUITE_P(
    Credentials, RefusedStartTest,
    ::testing::Values(RefusedStart{"WrongPassword", "DATABASE_PASSWORD", "not-the-password-4711"},
                      RefusedStart{"UnknownUser", "DATABASE_USER", "nobody_here"},
                      RefusedStart{"UnknownDatabase", "DATABASE_NAME", "no_such_database"}),
    [](const ::testing::TestParamInfo<RefusedStart>& p) { return p.param.name; });

}  // namespace
}  // namespace pixvale::e2e
