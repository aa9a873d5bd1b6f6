// The account and device story over HTTP: login, protected endpoints, refresh and logout.
#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace pixvale::e2e {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kClearAccess = "AccessToken=; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
constexpr const char* kClearRefresh = "RefreshToken=; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
constexpr const char* kHeaderSegment = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";

std::string LoginBody(std::string_view user, std::string_view password) {
  return "{\"user\":\"" + std::string(user) + "\",\"password\":\"" + std::string(password) + "\"}";
}

struct Token {
  std::string header;
  std::string payload;  // decoded
  std::string signing_input;
  std::string signature;  // decoded
};

std::optional<Token> SplitToken(const std::string& text) {
  size_t a = text.find('.');
  size_t b = a == std::string::npos ? a : text.find('.', a + 1);
  if (b == std::string::npos || text.find('.', b + 1) != std::string::npos) return std::nullopt;
  auto payload = Base64UrlDecode(text.substr(a + 1, b - a - 1));
  auto signature = Base64UrlDecode(text.substr(b + 1));
  if (!payload || !signature) return std::nullopt;
  return Token{text.substr(0, a), *payload, text.substr(0, b), *signature};
}

bool SignedWith(const Token& token, std::string_view key) {
  return token.signature == HmacSha256(key, token.signing_input);
}

// The value of "NAME=value; HttpOnly" (or without attributes).
std::string CookieValue(const std::string& set_cookie, std::string_view name) {
  std::string prefix = std::string(name) + "=";
  if (set_cookie.rfind(prefix, 0) != 0) return {};
  size_t end = set_cookie.find(';');
  return set_cookie.substr(prefix.size(),
                           end == std::string::npos ? std::string::npos : end - prefix.size());
}

struct Claims {
  std::string did;
  std::optional<int64_t> exp;
  int64_t iat = 0;
  std::string sub;
};

// Parses the exact payload forms of the two token kinds; nullopt when it deviates.
std::optional<Claims> ParseAccessPayload(const std::string& payload) {
  std::smatch m;
  std::regex form("\\{\"aud\":\\[\"pixvale\"\\],\"did\":\"(" + kUuid +
                  ")\",\"exp\":(\\d+),\"iat\":(\\d+),\"role\":\"User\",\"sub\":\"(" + kUuid +
                  ")\"\\}");
  if (!std::regex_match(payload, m, form)) return std::nullopt;
  return Claims{m[1], std::stoll(m[2]), std::stoll(m[3]), m[4]};
}

std::optional<Claims> ParseRefreshPayload(const std::string& payload) {
  std::smatch m;
  std::regex with_exp("\\{\"aud\":\\[\"pixvale\"\\],\"did\":\"(" + kUuid +
                      ")\",\"exp\":(\\d+),\"iat\":(\\d+),\"sub\":\"(" + kUuid + ")\"\\}");
  if (std::regex_match(payload, m, with_exp)) {
    return Claims{m[1], std::stoll(m[2]), std::stoll(m[3]), m[4]};
  }
  std::regex without_exp("\\{\"aud\":\\[\"pixvale\"\\],\"did\":\"(" + kUuid +
                         ")\",\"iat\":(\\d+),\"sub\":\"(" + kUuid + ")\"\\}");
  if (std::regex_match(payload, m, without_exp)) {
    return Claims{m[1], std::nullopt, std::stoll(m[2]), m[3]};
  }
  return std::nullopt;
}

struct Session {
  std::string access;
  std::string refresh;
};

class ApiTest : public ServerTest {
 protected:
  void SetUp() override {
    process_ = Start();
    ASSERT_NE(process_, nullptr);
  }
  void TearDown() override {
    if (process_ && process_->Running()) {
      EXPECT_EQ(Stop(*process_), Exited(0)) << process_->Stderr();
    }
  }

  std::optional<Reply> Post(std::string_view target, std::string body,
                            std::vector<Header> headers = {}) {
    return Exchange(port_, Request("POST", target, headers, std::move(body)));
  }

  std::optional<Reply> Login(std::string_view user, std::string_view password,
                             std::vector<Header> headers = {}) {
    return Post("/api/v1/Login", LoginBody(user, password), std::move(headers));
  }

  // A successful login as admin; the tokens from its cookies.
  std::optional<Session> LoginAdmin(std::vector<Header> headers = {}) {
    auto reply = Login("admin", kAdminPassword, std::move(headers));
    if (!reply || reply->status != 200) {
      ADD_FAILURE() << "login failed: " << (reply ? reply->body : "no reply");
      return std::nullopt;
    }
    auto cookies = reply->GetAll("Set-Cookie");
    if (cookies.size() != 2) {
      ADD_FAILURE() << "expected two cookies, got " << cookies.size();
      return std::nullopt;
    }
    return Session{CookieValue(cookies[0], "AccessToken"), CookieValue(cookies[1], "RefreshToken")};
  }

  std::vector<Database::Row> Rows(const std::string& sql) {
    auto db = Database::Open(DbPath());
    if (!db) return {};
    auto rows = db->Query(sql);
    return rows ? *rows : std::vector<Database::Row>{};
  }

  std::string AdminUuid() {
    auto rows = Rows("SELECT uuid FROM users WHERE username='admin'");
    return rows.size() == 1 ? rows[0][0].value_or("") : "";
  }

  size_t DeviceCount() { return Rows("SELECT uuid FROM devices").size(); }

  void ExpectEnvelope(const Reply& reply, int status, const std::string& body) {
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.Get("Content-Type"), kJsonType);
    EXPECT_EQ(reply.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.body, body);
  }

  std::unique_ptr<Process> process_;
};

// ---- login and the tokens it issues ----

struct DeviceCase {
  std::string name;
  std::vector<Header> headers;
  std::string type;
  std::string device_name;
  bool refresh_expires;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class LoginDeviceTest : public ApiTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(LoginDeviceTest, IssuesCookiesWithVerifiableTokens) {
  const DeviceCase& c = GetParam();
  int64_t before = NowSeconds();
  auto reply = Login("admin", kAdminPassword, c.headers);
  int64_t after = NowSeconds();
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, 200, "{\"success\":\"Login success.\"}\n");

  auto cookies = reply->GetAll("Set-Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  std::regex access_form(
      "AccessToken=([A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]{43}); HttpOnly");
  std::regex refresh_form(
      "RefreshToken=([A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]{43}); HttpOnly");
  std::smatch am;
  std::smatch rm;
  ASSERT_TRUE(std::regex_match(cookies[0], am, access_form)) << cookies[0];
  ASSERT_TRUE(std::regex_match(cookies[1], rm, refresh_form)) << cookies[1];

  auto devices = Rows("SELECT uuid, name, type, refresh_key FROM devices");
  ASSERT_EQ(devices.size(), 1u);
  std::string device_uuid = devices[0][0].value_or("");
  EXPECT_EQ(devices[0][1], c.device_name);
  EXPECT_EQ(devices[0][2], c.type);
  std::string refresh_key = devices[0][3].value_or("");
  EXPECT_TRUE(std::regex_match(refresh_key, std::regex(kUuid))) << refresh_key;

  auto access = SplitToken(am[1]);
  ASSERT_TRUE(access.has_value());
  EXPECT_EQ(access->header, kHeaderSegment);
  EXPECT_TRUE(SignedWith(*access, kSecret));
  EXPECT_FALSE(SignedWith(*access, refresh_key));
  auto ac = ParseAccessPayload(access->payload);
  ASSERT_TRUE(ac.has_value()) << access->payload;
  EXPECT_EQ(ac->did, device_uuid);
  EXPECT_EQ(ac->sub, AdminUuid());
  EXPECT_GE(ac->iat, before);
  EXPECT_LE(ac->iat, after);
  EXPECT_EQ(ac->exp, ac->iat + 7200);

  auto refresh = SplitToken(rm[1]);
  ASSERT_TRUE(refresh.has_value());
  EXPECT_EQ(refresh->header, kHeaderSegment);
  EXPECT_TRUE(SignedWith(*refresh, refresh_key));
  EXPECT_FALSE(SignedWith(*refresh, kSecret));
  auto rc = ParseRefreshPayload(refresh->payload);
  ASSERT_TRUE(rc.has_value()) << refresh->payload;
  EXPECT_EQ(rc->did, device_uuid);
  EXPECT_EQ(rc->sub, ac->sub);
  EXPECT_EQ(rc->iat, ac->iat);
  if (c.refresh_expires) {
    EXPECT_EQ(rc->exp, rc->iat + 86400);
  } else {
    EXPECT_EQ(rc->exp, std::nullopt);
  }

  auto entries = process_->LogEntries();
  EXPECT_EQ(CountEntries(entries, "info", "[auth] Authenticating user: admin"), 1u);
  EXPECT_EQ(CountEntries(entries, "info", "[auth] Authentication successfull: admin"), 1u);
  EXPECT_EQ(CountEntries(entries, "info", "[db] Creating device: " + c.device_name), 1u);
  EXPECT_EQ(process_->Stderr().find(kAdminPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    UserAgents, LoginDeviceTest,
    ::testing::Values(
        DeviceCase{"Chrome", {{"User-Agent", "Chrome/120.0"}}, "Chrome", "Chrome", true},
        DeviceCase{"Ios", {{"User-Agent", "ios-pixvale/2.1.0"}}, "iOS", "iOS", false},
        DeviceCase{
            "AndroidUpperCase", {{"User-Agent", "ANDROID-PIXVALE/1"}}, "Android", "Android", false},
        DeviceCase{"Firefox", {{"User-Agent", "Firefox/115"}}, "Firefox", "Firefox", true},
        DeviceCase{
            "Msie", {{"User-Agent", "MSIE 6.0"}}, "Internet Explorer", "Internet Explorer", true},
        DeviceCase{"UsualBrowser",
                   {{"User-Agent", "Mozilla/5.0 (X11) Chrome/120"}},
                   "Unknown",
                   "Unknown",
                   true},
        DeviceCase{"NoUserAgent", {}, "Unknown", "Unknown", true},
        DeviceCase{
            "NamedByHeader",
            {{"User-Agent", "Safari/17"}, {"X-Pixvale-Authorization", "deviceName=\"My Phone\""}},
            "Safari",
            "my phone",
            true},
        DeviceCase{"EmptyNameIsTheType",
                   {{"User-Agent", "Edge/1"}, {"x-pixvale-authorization", "devicename="}},
                   "Edge",
                   "Edge",
                   true}),
    [](const ::testing::TestParamInfo<DeviceCase>& p) { return p.param.name; });

struct LoginRefusal {
  std::string name;
  std::string method;
  std::optional<std::string> body;
  int status;
  std::string reply_body;
  std::string warning;  // expected warning entry, if any
};

void PrintTo(const LoginRefusal& c, std::ostream* os) { *os << c.name; }

class LoginRefusalTest : public ApiTest, public ::testing::WithParamInterface<LoginRefusal> {};

TEST_P(LoginRefusalTest, RefusesWithoutCookies) {
  const LoginRefusal& c = GetParam();
  auto reply = Exchange(port_, Request(c.method, "/api/v1/Login", {}, c.body));
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, c.status, c.reply_body);
  EXPECT_TRUE(reply->GetAll("Set-Cookie").empty());
  EXPECT_EQ(DeviceCount(), 0u);
  if (!c.warning.empty()) {
    EXPECT_EQ(CountEntries(process_->LogEntries(), "warning", c.warning), 1u) << process_->Stderr();
  }
}

const std::string kInvalidParameters = "{\"error\":\"Invalid parameters.\"}\n";
const std::string kInvalidCredentials = "{\"error\":\"Invalid credentials.\"}\n";

INSTANTIATE_TEST_SUITE_P(
    Requests, LoginRefusalTest,
    ::testing::Values(LoginRefusal{"Get", "GET", std::nullopt, 405,
                                   "{\"error\":\"Method is not supported.\"}\n", ""},
                      LoginRefusal{"LowerCasePost", "post", LoginBody("admin", kAdminPassword), 405,
                                   "{\"error\":\"Method is not supported.\"}\n", ""},
                      LoginRefusal{"EmptyBody", "POST", "", 400, kInvalidParameters, ""},
                      LoginRefusal{"EmptyObject", "POST", "{}", 400, kInvalidParameters, ""},
                      LoginRefusal{"OnlyUser", "POST", "{\"user\":\"admin\"}", 400,
                                   kInvalidParameters, ""},
                      LoginRefusal{"NumberUser", "POST", "{\"user\":1,\"password\":\"x\"}", 400,
                                   kInvalidParameters, ""},
                      LoginRefusal{"Array", "POST", "[1]", 400, kInvalidParameters, ""},
                      LoginRefusal{"String", "POST", "\"admin\"", 400, kInvalidParameters, ""},
                      LoginRefusal{"Null", "POST", "null", 400, kInvalidParameters, ""},
                      LoginRefusal{"Malformed", "POST", "{\"user\":", 400, kInvalidParameters, ""},
                      LoginRefusal{"WrongPassword", "POST", LoginBody("admin", "wrong"), 401,
                                   kInvalidCredentials, "[auth] Authentication failed: admin"},
                      LoginRefusal{"UnknownUser", "POST", LoginBody("nobody", "x"), 401,
                                   kInvalidCredentials, "[auth] User not found: nobody"},
                      LoginRefusal{"NameCaseMatters", "POST", LoginBody("Admin", kAdminPassword),
                                   401, kInvalidCredentials, "[auth] User not found: Admin"}),
    [](const ::testing::TestParamInfo<LoginRefusal>& p) { return p.param.name; });

class LoginBodyFormTest : public ApiTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(LoginBodyFormTest, IsAccepted) {
  auto reply = Exchange(port_, Request("POST", "/api/v1/Login?from=e2e", {}, GetParam()));
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, 200, "{\"success\":\"Login success.\"}\n");
  EXPECT_EQ(reply->GetAll("Set-Cookie").size(), 2u);
}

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
  conn->Send(Request("POST", "/api/v1/Login", {}, body));  // may stop part-way
  auto reply = conn->Read();
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, 400, kInvalidParameters);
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
  EXPECT_EQ(CountEntries(process_->LogEntries(), "warning", "[middleware] AccessToken not found"),
            expected_warnings);
}

TEST_F(ApiTest, GateRefusesInvalidTokensQuietly) {
  auto session = LoginAdmin();
  ASSERT_TRUE(session.has_value());
  std::string tampered = session->access;
  tampered[3] = tampered[3] == 'a' ? 'b' : 'a';
  std::string wrong_payload = session->access;
  char& p = wrong_payload[wrong_payload.find('.') + 2];
  p = p == 'A' ? 'B' : 'A';
  for (const std::string& value : {std::string(), std::string("garbage"), std::string("a.b"),
                                   session->refresh, tampered, wrong_payload}) {
    auto reply =
        Exchange(port_, Request("GET", "/api/v1/Info", {{"Cookie", "AccessToken=" + value}}));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 401) << value;
    EXPECT_EQ(reply->body, "");
  }
  EXPECT_EQ(CountEntries(process_->LogEntries(), "warning", "[middleware] AccessToken not found"),
            0u);
  EXPECT_NE(process_->Stdout().find("failed to parse payload:  "), std::string::npos)
      << process_->Stdout();
}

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
  auto conn = Connection::Open(port_);
  ASSERT_NE(conn, nullptr);
  for (const auto& c : cases) {
    ASSERT_TRUE(conn->Send(
        Request(c.method, c.path, {{"Cookie", "Other=1; AccessToken=" + session->access}})));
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
  auto reply = Exchange(port_, Request("DELETE", "/api/v1/Me"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(reply->body, "");
}

// ---- refresh and logout ----

TEST_F(ApiTest, RefreshTokenBuysNewAccessTokensRepeatedly) {
  auto session = LoginAdmin({{"User-Agent", "Chrome/1"}});
  ASSERT_TRUE(session.has_value());
  auto original = ParseAccessPayload(SplitToken(session->access).value_or(Token{}).payload);
  ASSERT_TRUE(original.has_value());
  for (const char* method : {"POST", "GET"}) {
    auto reply = Exchange(port_, Request(method, "/api/v1/RefreshLogin",
                                         {{"Cookie", "RefreshToken=" + session->refresh}}));
    ASSERT_TRUE(reply.has_value());
    ExpectEnvelope(*reply, 200, "{\"success\":\"Refresh success.\"}\n");
    auto cookies = reply->GetAll("Set-Cookie");
    ASSERT_EQ(cookies.size(), 1u);
    std::string token = CookieValue(cookies[0], "AccessToken");
    // The renewed token is as sensitive as the first one and is kept from scripts too.
    EXPECT_EQ(cookies[0], "AccessToken=" + token + "; HttpOnly");
    auto parts = SplitToken(token);
    ASSERT_TRUE(parts.has_value()) << token;
    EXPECT_TRUE(SignedWith(*parts, kSecret));
    auto claims = ParseAccessPayload(parts->payload);
    ASSERT_TRUE(claims.has_value()) << parts->payload;
    EXPECT_EQ(claims->did, original->did);
    EXPECT_EQ(claims->sub, original->sub);
    EXPECT_EQ(claims->exp, claims->iat + 7200);

    auto info =
        Exchange(port_, Request("GET", "/api/v1/Info", {{"Cookie", "AccessToken=" + token}}));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->status, 200);
  }
}

TEST_F(ApiTest, RefreshesWaitingOnALockedDatabaseHoldUpNoOtherRequest) {
  auto session = LoginAdmin();
  ASSERT_TRUE(session.has_value());
  // Another process (a backup, an sqlite3 shell) holds the database: every read must wait.
  auto holder = Database::Open(DbPath(), /*writable=*/true);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(holder->Exec("BEGIN EXCLUSIVE"));

  // Connections go to the server's I/O threads (one per core) in turn: two refreshes for each
  // thread, then one gated request for each, which lands beside waiting refreshes.
  const size_t threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<Connection>> refreshes;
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
  for (size_t i = 0; i < gated.size(); ++i) {
    auto reply = gated[i]->Read();
    ASSERT_TRUE(reply.has_value()) << "gated request " << i;
    EXPECT_EQ(reply->status, 200);
  }
  // Every gated request was answered while the refreshes still wait for the lock.
  for (size_t i = 0; i < refreshes.size(); ++i) {
    EXPECT_FALSE(refreshes[i]->Read(false, std::chrono::milliseconds(0)).has_value())
        << "refresh " << i << " answered before the gated requests";
  }

  ASSERT_TRUE(holder->Exec("ROLLBACK"));
  holder.reset();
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
  EXPECT_TRUE(reply->GetAll("Set-Cookie").empty());
  EXPECT_EQ(CountEntries(process_->LogEntries(), "warning", "[middleware] Cookie not found"), 1u);
}

TEST_F(ApiTest, RefusedRefreshTokenClearsBothCookies) {
  auto session = LoginAdmin();
  ASSERT_TRUE(session.has_value());
  std::string tampered = session->refresh;
  char& s = tampered[tampered.rfind('.') + 1];
  s = s == 'A' ? 'B' : 'A';
  for (const std::string& value : {session->access, tampered, std::string("x.y.z")}) {
    auto reply = Exchange(
        port_, Request("POST", "/api/v1/RefreshLogin", {{"Cookie", "RefreshToken=" + value}}));
    ASSERT_TRUE(reply.has_value());
    ExpectEnvelope(*reply, 401, kInvalidCredentials);
    EXPECT_EQ(reply->GetAll("Set-Cookie"), (std::vector<std::string>{kClearAccess, kClearRefresh}))
        << value;
  }
}

TEST_F(ApiTest, LogoutClearsCookiesAndLeavesTheRefreshTokenValid) {
  auto session = LoginAdmin();
  ASSERT_TRUE(session.has_value());
  auto refused = Exchange(port_, Request("GET", "/api/v1/Logout"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 405);
  EXPECT_EQ(refused->Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(refused->body, "Method is not supported.\n");
  EXPECT_TRUE(refused->GetAll("Set-Cookie").empty());

  auto reply = Exchange(port_, Request("POST", "/api/v1/Logout"));
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, 200, "{\"success\":\"Logout success.\"}\n");
  EXPECT_EQ(reply->GetAll("Set-Cookie"), (std::vector<std::string>{kClearAccess, kClearRefresh}));

  auto refresh = Exchange(port_, Request("POST", "/api/v1/RefreshLogin",
                                         {{"Cookie", "RefreshToken=" + session->refresh}}));
  ASSERT_TRUE(refresh.has_value());
  EXPECT_EQ(refresh->status, 200);
}

// ---- device identification ----

TEST_F(ApiTest, KnownDeviceUuidReusesTheStoredDevice) {
  auto first = LoginAdmin(
      {{"User-Agent", "ios-pixvale/1"}, {"X-Pixvale-Authorization", "deviceName=\"First Name\""}});
  ASSERT_TRUE(first.has_value());
  auto devices = Rows("SELECT uuid, name, type, refresh_key FROM devices");
  ASSERT_EQ(devices.size(), 1u);
  std::string uuid = devices[0][0].value_or("");
  std::string upper = uuid;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  const std::vector<std::string> headers = {
      "deviceUUID=\"" + uuid + "\"",
      "DeviceUUID=\"" + upper + "\", deviceName=\"Second\"",
      "deviceuuid={" + uuid + "}",
      "deviceuuid=not-a-uuid, deviceuuid=" + uuid,
  };
  for (const auto& header : headers) {
    auto reply = Login("admin", kAdminPassword,
                       {{"User-Agent", "Chrome/1"}, {"X-Pixvale-Authorization", header}});
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->status, 200) << header << ": " << reply->body;
    auto cookies = reply->GetAll("Set-Cookie");
    ASSERT_EQ(cookies.size(), 2u);
    auto access = SplitToken(CookieValue(cookies[0], "AccessToken"));
    auto refresh = SplitToken(CookieValue(cookies[1], "RefreshToken"));
    ASSERT_TRUE(access && refresh);
    auto ac = ParseAccessPayload(access->payload);
    ASSERT_TRUE(ac.has_value());
    EXPECT_EQ(ac->did, uuid) << header;
    // Still the stored iOS device: its refresh tokens never expire and use its own key.
    auto rc = ParseRefreshPayload(refresh->payload);
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(rc->exp, std::nullopt) << header;
    EXPECT_TRUE(SignedWith(*refresh, devices[0][3].value_or("")));
  }
  EXPECT_EQ(Rows("SELECT uuid, name, type, refresh_key FROM devices"), devices);
}

TEST_F(ApiTest, UnparsableDeviceUuidRegistersANewDevice) {
  auto reply =
      Login("admin", kAdminPassword, {{"X-Pixvale-Authorization", "deviceUUID=\"not-a-uuid\""}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(DeviceCount(), 1u);
  EXPECT_EQ(CountEntries(process_->LogEntries(), "warning",
                         "[auth] deriveRequestedDevice - Unable to parse requested DeviceUUID: "
                         "not-a-uuid"),
            1u)
      << process_->Stderr();
}

TEST_F(ApiTest, UnknownDeviceUuidIsRefused) {
  auto reply =
      Login("admin", kAdminPassword,
            {{"X-Pixvale-Authorization", "deviceUUID=\"6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab\""}});
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, 401, "{\"error\":\"DB error. Unable to proceed.\"}\n");
  EXPECT_TRUE(reply->GetAll("Set-Cookie").empty());
  EXPECT_EQ(DeviceCount(), 0u);
  bool logged = false;
  for (const auto& e : process_->LogEntries()) {
    if (e.level == "error" &&
        e.msg.rfind("[api] loginHandler - Failed to upsert device: ", 0) == 0) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged) << process_->Stderr();
}

TEST_F(ApiTest, DeviceOfAnotherAccountIsRefused) {
  // A second account with the administrator's password hash.
  {
    auto db = Database::Open(DbPath(), true);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(
        db->Exec("INSERT INTO users (uuid, created_at, updated_at, deleted_at, email, username, "
                 "first_name, last_name, role, auth_type, password) SELECT "
                 "'1a2b3c4d-5e6f-4a0b-9c1d-2e3f4a5b6c7d', created_at, updated_at, NULL, "
                 "'bob@example.org', 'bob', '', '', '', 'Local', password FROM users "
                 "WHERE username='admin'"));
  }
  auto bob = Login("bob@example.org", kAdminPassword, {{"User-Agent", "Chrome/1"}});
  ASSERT_TRUE(bob.has_value());
  ASSERT_EQ(bob->status, 200) << bob->body;
  auto cookies = bob->GetAll("Set-Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  auto claims = ParseAccessPayload(
      SplitToken(CookieValue(cookies[0], "AccessToken")).value_or(Token{}).payload);
  ASSERT_TRUE(claims.has_value());
  EXPECT_EQ(claims->sub, "1a2b3c4d-5e6f-4a0b-9c1d-2e3f4a5b6c7d");
  // The e-mail form was tried after the user name: the log names the stored user name.
  auto entries = process_->LogEntries();
  EXPECT_EQ(CountEntries(entries, "info", "[auth] Authenticating user: bob"), 1u);
  EXPECT_NE(process_->Stdout().find("record not found"), std::string::npos);

  auto reply =
      Login("admin", kAdminPassword, {{"X-Pixvale-Authorization", "deviceUUID=" + claims->did}});
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, 401, "{\"error\":\"DB error. Unable to proceed.\"}\n");
  EXPECT_TRUE(reply->GetAll("Set-Cookie").empty());
  EXPECT_EQ(DeviceCount(), 1u);
}

TEST_F(ApiTest, ConcurrentLoginsRegisterOneDeviceEach) {
  constexpr int kClients = 8;
  std::vector<std::optional<Reply>> replies(kClients);
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        replies[static_cast<size_t>(i)] =
            Exchange(port_, Request("POST", "/api/v1/Login", {{"User-Agent", "Firefox/1"}},
                                    LoginBody("admin", kAdminPassword)));
      });
    }
  }
  std::set<std::string> dids;
  for (const auto& reply : replies) {
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->status, 200) << reply->body;
    auto cookies = reply->GetAll("Set-Cookie");
    ASSERT_EQ(cookies.size(), 2u);
    auto claims = ParseAccessPayload(
        SplitToken(CookieValue(cookies[0], "AccessToken")).value_or(Token{}).payload);
    ASSERT_TRUE(claims.has_value());
    dids.insert(claims->did);
  }
  EXPECT_EQ(dids.size(), static_cast<size_t>(kClients));
  auto devices = Rows("SELECT DISTINCT uuid, refresh_key FROM devices");
  EXPECT_EQ(devices.size(), static_cast<size_t>(kClients));
  std::set<std::string> keys;
  for (const auto& row : devices) keys.insert(row[1].value_or(""));
  EXPECT_EQ(keys.size(), static_cast<size_t>(kClients));
}

// Logging in by e-mail address, set on a stopped server.
using EmailLoginTest = ServerTest;

TEST_F(EmailLoginTest, AdminLogsInByEmailAddress) {
  {
    auto first = Start();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Stop(*first), Exited(0));
  }
  {
    auto db = Database::Open(DbPath(), true);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->Exec("UPDATE users SET email='admin@example.org' WHERE username='admin'"));
  }
  auto process = Start();
  ASSERT_NE(process, nullptr);
  auto reply = Exchange(
      port_, Request("POST", "/api/v1/Login", {}, LoginBody("admin@example.org", kAdminPassword)));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->GetAll("Set-Cookie").size(), 2u);
  auto entries = process->LogEntries();
  EXPECT_EQ(CountEntries(entries, "info", "[auth] Authenticating user: admin"), 1u);
  EXPECT_EQ(CountEntries(entries, "info", "[auth] Authentication successfull: admin"), 1u);
  EXPECT_EQ(Stop(*process), Exited(0));
  // The user-name look-up that found nothing is traced on standard output.
  EXPECT_NE(process->Stdout().find("record not found"), std::string::npos) << process->Stdout();
}

}  // namespace
}  // namespace pixvale::e2e
