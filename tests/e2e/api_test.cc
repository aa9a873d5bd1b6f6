// The account and device story over HTTP: login, protected endpoints, refresh and logout.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/admin_harness.h"
#include "tests/e2e/api_forms.h"
#include "tests/e2e/harness.h"

namespace pixvale::e2e {
namespace {

// Sends HTTP requests to a running server and checks status, headers, cookies and bodies, many of
// them to the byte. The fixture supplies the two things tests share: a login as admin, whose
// tokens later requests carry in their Cookie header, and a count of device rows read from the
// database file. The tests go from refused and accepted login bodies to the gate in front of the
// resource endpoints, then to refresh and logout. Where replies look alike, counts of log entries
// tell the reasons for a refusal apart. Exchange serves single requests; tests that need a
// connection to stay open, or to watch it close, use Connection.
class ApiTest : public RunningServerTest {
 protected:
  // A successful login as admin; the tokens from its cookies.
  std::optional<Tokens> LoginAdmin() {
    return LoginTokens(
        Exchange(port_, Request("POST", "/api/v1/Login", {}, LoginBody("admin", kAdminPassword))),
        "admin");
  }

  // Reads the file directly instead of asking the API. A database that cannot be opened or queried
  // counts as 0.
  size_t DeviceCount() {
    auto db = Database::Open(DbPath());
    if (!db) return 0;
    auto rows = db->Query("SELECT uuid FROM devices");
    return rows ? rows->size() : 0;
  }
};

// ---- login requests refused before the account check ----

struct LoginRefusal {
  // Becomes the last part of the test's name, where GoogleTest takes only letters, digits and
  // underscores.
  std::string name;
  std::string method;
  // nullopt, as in the Get case, is kept apart from the empty string of the EmptyBody case.
  std::optional<std::string> body;
  int status;
  std::string reply_body;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it, failure messages would show the parameter as raw bytes.
void PrintTo(const LoginRefusal& c, std::ostream* os) { *os << c.name; }

class LoginRefusalTest : public ApiTest, public ::testing::WithParamInterface<LoginRefusal> {};

// A refusal must leave nothing behind: no cookie for the client and no device row in the database.
TEST_P(LoginRefusalTest, RefusesWithoutCookies) {
  const LoginRefusal& c = GetParam();
  auto reply = Exchange(port_, Request(c.method, "/api/v1/Login", {}, c.body));
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, c.status, c.reply_body);
  EXPECT_TRUE(reply->GetAll("Set-Cookie").empty());
  EXPECT_EQ(DeviceCount(), 0u);
}

const std::string kInvalidParameters = "{\"error\":\"Invalid parameters.\"}\n";

// The JSON form of this refusal. Logout words it the same but sends it as plain text, so this
// constant does not fit there.
const std::string kMethodNotSupported = "{\"error\":\"Method is not supported.\"}\n";

// "post" comes with a valid body and still gets 405, so methods are case-sensitive and are checked
// before the body. Valid JSON of the wrong shape, missing fields and broken JSON all get the same
// 400.
INSTANTIATE_TEST_SUITE_P(
    Requests, LoginRefusalTest,
    ::testing::Values(LoginRefusal{"Get", "GET", std::nullopt, 405, kMethodNotSupported},
                      LoginRefusal{"LowerCasePost", "post", LoginBody("admin", kAdminPassword), 405,
                                   kMethodNotSupported},
                      LoginRefusal{"EmptyBody", "POST", "", 400, kInvalidParameters},
                      LoginRefusal{"EmptyObject", "POST", "{}", 400, kInvalidParameters},
                      LoginRefusal{"OnlyUser", "POST", "{\"user\":\"admin\"}", 400,
                                   kInvalidParameters},
                      LoginRefusal{"NumberUser", "POST", "{\"user\":1,\"password\":\"x\"}", 400,
                                   kInvalidParameters},
                      LoginRefusal{"Array", "POST", "[1]", 400, kInvalidParameters},
                      LoginRefusal{"String", "POST", "\"admin\"", 400, kInvalidParameters},
                      LoginRefusal{"Null", "POST", "null", 400, kInvalidParameters},
                      LoginRefusal{"Malformed", "POST", "{\"user\":", 400, kInvalidParameters}),
    [](const ::testing::TestParamInfo<LoginRefusal>& p) { return p.param.name; });

class LoginBodyFormTest : public ApiTest, public ::testing::WithParamInterface<std::string> {};

// The query string is there to show that it does not affect which endpoint is chosen.
TEST_P(LoginBodyFormTest, IsAccepted) {
  auto reply = Exchange(port_, Request("POST", "/api/v1/Login?from=e2e", {}, GetParam()));
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, 200, "{\"success\":\"Login success.\"}\n");
  EXPECT_EQ(reply->GetAll("Set-Cookie").size(), 2u);
}

// Three things the parser tolerates: field names in another letter case, a second JSON value after
// the first, and unknown fields. In the second body the trailing object names user "x", yet the
// login as admin succeeds, so only the first value counts.
INSTANTIATE_TEST_SUITE_P(Bodies, LoginBodyFormTest,
                         ::testing::Values("{\"USER\":\"admin\",\"Password\":\"" +
                                               std::string(kAdminPassword) + "\"}",
                                           LoginBody("admin", kAdminPassword) + "{\"user\":\"x\"}",
                                           "{\"extra\":[1,2],\"user\":\"admin\",\"password\":\"" +
                                               std::string(kAdminPassword) + "\"}"));

TEST_F(ApiTest, OversizedLoginBodyIsRefusedAndClosed) {
  auto conn = Connection::Open(port_);
  ASSERT_NE(conn, nullptr);
  std::string body = "{\"user\":\"admin\",\"password\":\"" + std::string(1100000, 'x') + "\"}";
  // The result is ignored because the server may answer and close before it has taken the whole
  // body, which makes the remaining writes fail. The reply is what the test is about.
  conn->Send(Request("POST", "/api/v1/Login", {}, body));  // may stop part-way
  auto reply = conn->Read();
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, 400, kInvalidParameters);
  // The connection cannot be reused: unread bytes of the body would be taken for the next request.
  EXPECT_TRUE(conn->WaitClosed());
}

// ---- the access gate and the resource endpoints ----

const std::vector<std::string> kGatedPaths = {
    "/api/v1/MediaItems", "/api/v1/Devices", "/api/v1/Upload", "/api/v1/Albums",
    "/api/v1/Users",      "/api/v1/Tags",    "/api/v1/Info",   "/api/v1/Me"};

TEST_F(ApiTest, GateRefusesEveryRouteWithoutCookie) {
  size_t expected_warnings = 0;
  for (const auto& path : kGatedPaths) {
    for (const char* method : {"GET", "POST", "DELETE"}) {
      auto reply = Exchange(port_, Request(method, path));
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->status, 401) << method << " " << path;
      EXPECT_EQ(reply->body, "") << method << " " << path;
      EXPECT_EQ(reply->Get("WWW-Authenticate"), std::nullopt);
      ++expected_warnings;
    }
  }
  // One warning for each request and no more: 8 paths times 3 methods make 24.
  EXPECT_EQ(CountEntries(process_->LogEntries(), "warning", "[middleware] AccessToken not found"),
            expected_warnings);
}

TEST_F(ApiTest, GateRefusesInvalidTokensQuietly) {
  auto session = LoginAdmin();
  ASSERT_TRUE(session.has_value());
  std::string tampered = session->access;
  // Index 3 lies in the header segment. The choice between two letters makes sure the character
  // really changes, whatever it was.
  tampered[3] = tampered[3] == 'a' ? 'b' : 'a';
  std::string wrong_payload = session->access;
  char& p = wrong_payload[wrong_payload.find('.') + 2];
  // The payload starts one past the first dot, so this is its second character. As p is a
  // reference, the assignment changes wrong_payload itself; header and signature stay as issued.
  p = p == 'A' ? 'B' : 'A';
  // From an empty value through malformed text to tokens with one changed character. The refresh
  // token is properly issued but of the wrong kind, and must not open the gate either.
  for (const std::string& value : {std::string(), std::string("garbage"), std::string("a.b"),
                                   session->refresh, tampered, wrong_payload}) {
    auto reply =
        Exchange(port_, Request("GET", "/api/v1/Info", {{"Cookie", "AccessToken=" + value}}));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 401) << value;
    EXPECT_EQ(reply->body, "");
  }
  // This warning is for a cookie that is absent. One that is present but invalid, even with an
  // empty value, must not cause it.
  EXPECT_EQ(CountEntries(process_->LogEntries(), "warning", "[middleware] AccessToken not found"),
            0u);
  // The parse failure goes to standard output and not to the log entries counted above.
  EXPECT_NE(process_->Stdout().find("failed to parse payload:  "), std::string::npos)
      << process_->Stdout();
}

// One request and the reply it must get. The body is compared whole, so "" demands an empty one.
struct EndpointCase {
  std::string method;
  std::string path;
  int status;
  std::string body;
};

TEST_F(ApiTest, ResourceEndpointsCheckTheirMethods) {
  auto session = LoginAdmin();
  ASSERT_TRUE(session.has_value());
  const std::string unsupported = "{\"error\":\"Method is not supported.\"}\n";
  // Accepted methods get 200 with an empty body. The set differs by endpoint: OPTIONS passes on
  // Tags but not on MediaItems. Lower-case "get" is refused here as at login.
  const std::vector<EndpointCase> cases = {
      {"GET", "/api/v1/Info", 200, ""},
      {"POST", "/api/v1/Info", 200, ""},
      {"DELETE", "/api/v1/Devices", 200, ""},
      {"PUT", "/api/v1/Upload", 200, ""},
      {"PATCH", "/api/v1/Albums", 200, ""},
      {"OPTIONS", "/api/v1/Tags", 200, ""},
      {"GET", "/api/v1/MediaItems", 200, ""},
      {"DELETE", "/api/v1/MediaItems", 200, ""},
      {"OPTIONS", "/api/v1/MediaItems", 405, unsupported},
      {"GET", "/api/v1/Users", 200, ""},
      {"get", "/api/v1/Users", 405, unsupported},
      {"GET", "/api/v1/Me", 200, ""},
      {"POST", "/api/v1/Me", 405, unsupported},
      {"DELETE", "/api/v1/Me", 405, unsupported},
      {"HEAD", "/api/v1/Me", 405, ""},
  };
  // One connection carries the whole list, so a reply with a wrong length would also spoil the
  // reading of the next one.
  auto conn = Connection::Open(port_);
  ASSERT_NE(conn, nullptr);
  for (const auto& c : cases) {
    // Another cookie comes first, so the server has to find AccessToken by name and not by
    // position.
    ASSERT_TRUE(conn->Send(
        Request(c.method, c.path, {{"Cookie", "Other=1; AccessToken=" + session->access}})));
    // A reply to HEAD has no body even if its headers announce a length, so the reader must be
    // told not to wait for one.
    auto reply = conn->Read(c.method == "HEAD");
    ASSERT_TRUE(reply.has_value()) << c.method << " " << c.path;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply->body, c.body) << c.method << " " << c.path;
    if (c.status == 405) {
      EXPECT_EQ(reply->Get("Content-Type"), kJsonType) << c.method << " " << c.path;
    }
  }
}

TEST_F(ApiTest, GateRunsBeforeTheMethodCheck) {
  // With a valid token this same request gets 405, as in the list above. The 401 here shows that
  // the gate comes first and tells a stranger nothing about methods.
  auto reply = Exchange(port_, Request("DELETE", "/api/v1/Me"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(reply->body, "");
}

// ---- refresh and logout ----

TEST_F(ApiTest, RefreshesWaitingOnALockedDatabaseHoldUpNoOtherRequest) {
  // The login has to come before the lock, since it needs the database itself.
  auto session = LoginAdmin();
  ASSERT_TRUE(session.has_value());
  // Another process (a backup, an sqlite3 shell) holds the database: every read must wait.
  auto holder = Database::Open(DbPath(), /*writable=*/true);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(holder->Exec("BEGIN EXCLUSIVE"));

  // Connections go to the server's I/O threads (one per two cores) in turn: two refreshes for
  // each thread, then one gated request for each, which lands beside waiting refreshes.
  const size_t threads = (std::max(1u, std::thread::hardware_concurrency()) + 1) / 2;
  std::vector<std::unique_ptr<Connection>> refreshes;
  // With 8 cores threads is (8 + 1) / 2 = 4, giving 8 refreshes and then 4 gated requests.
  // hardware_concurrency may return 0 when it cannot tell; max turns that into 1, so there is at
  // least one thread.
  for (size_t i = 0; i < 2 * threads; ++i) {
    refreshes.push_back(Connection::Open(port_));
    ASSERT_NE(refreshes.back(), nullptr);
    ASSERT_TRUE(refreshes.back()->Send(
        Request("POST", "/api/v1/RefreshLogin", {{"Cookie", "RefreshToken=" + session->refresh}})));
  }
  std::vector<std::unique_ptr<Connection>> gated;
  for (size_t i = 0; i < threads; ++i) {
    gated.push_back(Connection::Open(port_));
    ASSERT_NE(gated.back(), nullptr);
    ASSERT_TRUE(gated.back()->Send(
        Request("GET", "/api/v1/Info", {{"Cookie", "AccessToken=" + session->access}})));
  }
  // The gate checks the access token without waiting for the database, so these replies must
  // arrive while the lock is still held.
  for (size_t i = 0; i < gated.size(); ++i) {
    auto reply = gated[i]->Read();
    ASSERT_TRUE(reply.has_value()) << "gated request " << i;
    EXPECT_EQ(reply->status, 200);
  }
  // Every gated request was answered while the refreshes still wait for the lock.
  for (size_t i = 0; i < refreshes.size(); ++i) {
    // A timeout of zero only looks at what has already arrived. The connection stays usable, and
    // the real reply is read from it after the rollback.
    EXPECT_FALSE(refreshes[i]->Read(false, std::chrono::milliseconds(0)).has_value())
        << "refresh " << i << " answered before the gated requests";
  }

  ASSERT_TRUE(holder->Exec("ROLLBACK"));
  holder.reset();
  // The waiting requests must finish normally once the lock is gone. They all carry the same
  // refresh token, so a token is not used up by its first refresh.
  for (size_t i = 0; i < refreshes.size(); ++i) {
    auto reply = refreshes[i]->Read();
    ASSERT_TRUE(reply.has_value()) << "refresh " << i;
    EXPECT_EQ(reply->status, 200) << reply->body;
  }
}

TEST_F(ApiTest, RefreshWithoutCookieIsBare401) {
  auto reply = Exchange(port_, Request("POST", "/api/v1/RefreshLogin"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(reply->body, "");
  // Unlike a refresh with a refused token, which clears both cookies, a request without the cookie
  // gets no Set-Cookie at all.
  EXPECT_TRUE(reply->GetAll("Set-Cookie").empty());
  EXPECT_EQ(CountEntries(process_->LogEntries(), "warning", "[middleware] Cookie not found"), 1u);
}

TEST_F(ApiTest, LogoutClearsCookiesAndLeavesTheRefreshTokenValid) {
  auto session = LoginAdmin();
  ASSERT_TRUE(session.has_value());
  auto refused = Exchange(port_, Request("GET", "/api/v1/Logout"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 405);
  EXPECT_EQ(refused->Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(refused->body, "Method is not supported.\n");
  // A refused logout must leave the client's cookies as they are.
  EXPECT_TRUE(refused->GetAll("Set-Cookie").empty());

  // Sent without any cookie: logout needs no session and clears the cookies regardless.
  auto reply = Exchange(port_, Request("POST", "/api/v1/Logout"));
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, 200, "{\"success\":\"Logout success.\"}\n");
  EXPECT_EQ(reply->GetAll("Set-Cookie"),
            (std::vector<std::string>{kClearAccessCookie, kClearRefreshCookie}));

  // Logout only tells the client to drop its cookies. The device stays in the database, so a
  // refresh token kept elsewhere goes on working.
  auto refresh = Exchange(port_, Request("POST", "/api/v1/RefreshLogin",
                                         {{"Cookie", "RefreshToken=" + session->refresh}}));
  ASSERT_TRUE(refresh.has_value());
  EXPECT_EQ(refresh->status, 200);
}

}  // namespace
}  // namespace pixvale::e2e
