// The login behind proxies and under the throttle: the client's address, Secure cookies, the
// 429 and its Retry-After, the login events.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "internal/api/api_test_support.h"
#include "internal/auth/failure_counts.h"
#include "internal/auth/login_throttle.h"
#include "pkg/bcrypt/bcrypt.h"
#include "pkg/jws/jws.h"

namespace pixvale::api {
namespace {

using testing_support::APIFixture;
using testing_support::CookieValue;
using testing_support::kAdminPassword;
using testing_support::MakeRequest;
using testing_support::SetCookies;

constexpr char kWrong[] = R"({"user":"admin","password":"wrong"})";

// Drives logins through the routes from chosen peer addresses. A test calls Build first, because
// proxies, cookies and throttle are settings of the API object it makes.
class EdgeTest : public APIFixture {
 protected:
  // An API with these settings; bcrypt checks counted.
  void Build(const config::EdgeConfig& edge) {
    config_->Edge = edge;
    // The manager and the API are made anew, while db_ and session_ are passed on, so accounts
    // survive repeated calls within one test.
    auto auth = std::make_shared<auth::AuthManager>(
        db_, config_, session_, [this] { return now_; },
        [this](std::string_view password, std::string_view hash) {
          ++verifications_;
          return bcrypt::Verify(password, hash);
        });
    api_ = std::make_shared<API>(std::make_shared<httpserver::Router>(), auth, db_);
    if (edge.ThrottleOn()) {
      // New counts for each Build with throttling on, so failures from an earlier one hold nobody
      // back. With throttling off, Throttle is left as the API made it.
      api_->Throttle = std::make_shared<auth::LoginThrottle>(
          edge, auth::NewMemoryFailureCounts(edge.LoginFailureWindow));
    }
    api_->registerRoutes();
  }

  // A login from `peer` with the given headers.
  httpserver::Response Login(const std::string& peer, const std::string& body,
                             std::vector<httpserver::Field> headers = {}) {
    httpserver::Request r = MakeRequest("POST", "/api/v1/Login", std::move(headers), body);
    // The address of the direct peer, which decides whether the forwarded headers in the request
    // are believed.
    r.set_peer_ip(peer);
    return Serve(r);
  }
  static std::string Right(const std::string& user = "admin") {
    // Joined without JSON escaping, so `user` must not contain quotes or backslashes.
    return R"({"user":")" + user + R"(","password":")" + kAdminPassword + "\"}";
  }

  std::atomic<int> verifications_{0};
};

config::EdgeConfig Settings(const char* proxies, config::CookieSecure cookies) {
  config::EdgeConfig edge;
  // `proxies` must be a list that parses, since the result is dereferenced at once.
  edge.TrustedProxies = *netaddr::ParseTrustList(proxies);
  edge.Cookies = cookies;
  edge.LoginEvents = true;
  return edge;
}

TEST_F(EdgeTest, SecureOnEveryCookieAsTheSettingSays) {
  using config::CookieSecure;
  struct Case {
    CookieSecure cookies;
    const char* peer;
    std::vector<httpserver::Field> headers;
    bool secure;
  };
  // The last proto counts: "https, http" ends in http and gives no Secure, while separate http and
  // https headers end in https and do. kAlways needs neither header nor trusted peer; kNever
  // outweighs both.
  const std::vector<Case> cases = {
      {CookieSecure::kNever, "127.0.0.1", {{"X-Forwarded-Proto", "https"}}, false},
      {CookieSecure::kAlways, "192.0.2.5", {}, true},
      {CookieSecure::kAuto, "127.0.0.1", {{"X-Forwarded-Proto", "https"}}, true},
      {CookieSecure::kAuto, "127.0.0.1", {{"X-Forwarded-Proto", "HTTPS"}}, true},
      {CookieSecure::kAuto, "127.0.0.1", {{"X-Forwarded-Proto", "https, http"}}, false},
      {CookieSecure::kAuto,
       "127.0.0.1",
       {{"X-Forwarded-Proto", "http"}, {"X-Forwarded-Proto", "https"}},
       true},
      {CookieSecure::kAuto, "127.0.0.1", {}, false},
      // A client talking to the server directly cannot ask for it.
      {CookieSecure::kAuto, "192.0.2.5", {{"X-Forwarded-Proto", "https"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " " + std::to_string(static_cast<int>(c.cookies)) + " " +
                 std::to_string(c.headers.size()));
    Build(Settings("127.0.0.1", c.cookies));
    // Logout answers with two cookies even without a login, so the table needs no password check.
    httpserver::Request logout = MakeRequest("POST", "/api/v1/Logout", c.headers);
    logout.set_peer_ip(c.peer);
    const std::vector<std::string> cookies = SetCookies(Serve(logout));
    ASSERT_EQ(cookies.size(), 2u);
    for (const std::string& cookie : cookies) {
      EXPECT_EQ(cookie.ends_with("; Secure"), c.secure) << cookie;
    }
  }
  // The login's and the refresh's cookies alike.
  Build(Settings("127.0.0.1", CookieSecure::kAuto));
  httpserver::Response login = Login("127.0.0.1", Right(), {{"X-Forwarded-Proto", "https"}});
  ASSERT_EQ(login.status(), 200);
  const std::vector<std::string> cookies = SetCookies(login);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_TRUE(cookies[0].ends_with("; HttpOnly; Secure")) << cookies[0];
  EXPECT_TRUE(cookies[1].ends_with("; HttpOnly; Secure")) << cookies[1];
  // The login sets the access cookie first and the refresh cookie second, so cookies[1] is the one
  // to send back; the refresh then renews a single cookie.
  httpserver::Request refresh = MakeRequest(
      "GET", "/api/v1/RefreshLogin",
      {{"Cookie", "RefreshToken=" + CookieValue(cookies[1])}, {"X-Forwarded-Proto", "https"}});
  refresh.set_peer_ip("127.0.0.1");
  const std::vector<std::string> renewed = SetCookies(Serve(refresh));
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_TRUE(renewed[0].ends_with("; Secure")) << renewed[0];
}

TEST_F(EdgeTest, EventsNameTheClientThatTheTrustedProxyNames) {
  Build(Settings("127.0.0.1,::1", config::CookieSecure::kNever));
  log::CaptureForTest logs;
  EXPECT_EQ(Login("127.0.0.1", kWrong, {{"X-Forwarded-For", "6.6.6.6, 203.0.113.7"}}).status(),
            401);
  EXPECT_EQ(Login("192.0.2.5", kWrong, {{"X-Forwarded-For", "6.6.6.6"}}).status(), 401);
  EXPECT_EQ(
      Login("::1", R"({"user":"nobody","password":"x"})", {{"X-Forwarded-For", "2001:db8::7"}})
          .status(),
      401);
  EXPECT_EQ(Login("127.0.0.1", "{}").status(), 400);
  EXPECT_EQ(Login("127.0.0.1", Right(), {{"X-Forwarded-For", "203.0.113.8"}}).status(), 200);
  std::vector<std::string> events;
  for (const log::Entry& entry : logs.Entries()) {
    // Other messages are dropped but the order stays, so the comparison below also checks that
    // each of the five logins leaves exactly one event.
    if (entry.message.find("[auth] Login ") == 0) events.push_back(entry.message);
  }
  EXPECT_EQ(events, (std::vector<std::string>{
                        "[auth] Login refused from 203.0.113.7: wrong password",
                        "[auth] Login refused from 192.0.2.5: wrong password",
                        "[auth] Login refused from 2001:db8::7: unknown user",
                        "[auth] Login refused from 127.0.0.1: invalid request",
                        "[auth] Login accepted from 203.0.113.8: admin",
                    }));
}

TEST_F(EdgeTest, ThrottledLoginIsAnswered429AtOnceWithoutBcrypt) {
  config::EdgeConfig edge = Settings("127.0.0.1", config::CookieSecure::kNever);
  edge.LoginFailureLimit = 2;
  Build(edge);
  // A malformed request is not counted.
  EXPECT_EQ(Login("192.0.2.1", "{}").status(), 400);
  EXPECT_EQ(Login("192.0.2.1", kWrong).status(), 401);
  // An unknown user counts as a failure like a wrong password, so this second one reaches the
  // limit of 2.
  EXPECT_EQ(Login("192.0.2.1", R"({"user":"nobody","password":"x"})").status(), 401);
  // A baseline, not a fixed number: what matters is that the held login adds nothing to it.
  const int spent = verifications_.load();

  log::CaptureForTest logs;
  // The password is right and still refused, since the throttle decides before any password check.
  httpserver::Response held = Login("192.0.2.1", Right());
  EXPECT_EQ(held.status(), 429);
  EXPECT_EQ(held.body(), "{\"error\":\"Too many failed logins. Try again later.\"}\n");
  EXPECT_EQ(held.Header("Content-Type"), "application/json; charset=utf-8");
  const std::optional<std::string_view> retry = held.Header("Retry-After");
  ASSERT_TRUE(retry.has_value());
  EXPECT_GE(std::stoi(std::string(*retry)), 800);  // the window opened a few checks ago
  EXPECT_LE(std::stoi(std::string(*retry)), 900);
  EXPECT_TRUE(SetCookies(held).empty());
  EXPECT_EQ(verifications_.load(), spent);
  EXPECT_EQ(logs.Messages(log::Level::kWarning),
            std::vector<std::string>{"[auth] Login refused from 192.0.2.1: throttled"});

  // Held back on the I/O thread too, where a login that is not held goes on to the workers.
  httpserver::Request inline_held = MakeRequest("POST", "/api/v1/Login", {}, Right());
  inline_held.set_peer_ip("192.0.2.1");
  // Stands for a run on the I/O thread: a login that would have to wait asks through run_again()
  // to be run elsewhere. A held login needs no waiting and is answered in place.
  inline_held.set_may_wait(false);
  httpserver::Response inline_reply = Serve(inline_held);
  EXPECT_EQ(inline_reply.status(), 429);
  EXPECT_FALSE(inline_reply.run_again());
  inline_held.set_peer_ip("192.0.2.2");
  EXPECT_TRUE(Serve(inline_held).run_again());

  // Throttled attempts are not counted, another address is not held back, and a success
  // clears its own address only.
  EXPECT_EQ(Login("192.0.2.2", kWrong).status(), 401);
  EXPECT_EQ(Login("192.0.2.2", Right()).status(), 200);
  EXPECT_EQ(Login("192.0.2.2", kWrong).status(), 401);
  EXPECT_EQ(Login("192.0.2.2", kWrong).status(), 401);
  EXPECT_EQ(Login("192.0.2.2", Right()).status(), 429);
  EXPECT_EQ(Login("192.0.2.1", Right()).status(), 429);
  // Behind the proxy, the client's address is counted, not the proxy's.
  EXPECT_EQ(Login("127.0.0.1", Right(), {{"X-Forwarded-For", "198.51.100.1"}}).status(), 200);
  // Same peer as in the login before, so the hold must follow the forwarded address.
  EXPECT_EQ(Login("127.0.0.1", Right(), {{"X-Forwarded-For", "192.0.2.1"}}).status(), 429);
}

TEST_F(EdgeTest, AKnownDeviceLogsInWhileItsAccountNameIsUnderAttack) {
  config::EdgeConfig edge = Settings("", config::CookieSecure::kNever);
  // This limit is per account name; the failures below come from different addresses, so it is
  // their sum on admin that counts.
  edge.LoginAccountFailureLimit = 2;
  Build(edge);
  httpserver::Response first = Login("192.0.2.9", Right());
  ASSERT_EQ(first.status(), 200);
  std::optional<jws::Claims> claims =
      api_->Auth->ValidateJWTAccessToken(CookieValue(SetCookies(first)[0]));
  ASSERT_TRUE(claims.has_value());
  // The did claim of the access token holds the UUID of the device this login registered, which
  // the header below sends back.
  const auto did = std::get<boost::json::value>(*claims->Get("did"));
  const std::string device = "DeviceUUID=" + std::string(did.as_string());

  EXPECT_EQ(Login("203.0.113.1", kWrong).status(), 401);
  // The second failure on admin brings the name to its limit, although each address has failed
  // just once.
  EXPECT_EQ(Login("203.0.113.2", kWrong).status(), 401);
  // Every address is held back on that name, an unknown device's included...
  EXPECT_EQ(Login("203.0.113.3", Right()).status(), 429);
  // A well-formed device UUID in the header is not enough; it has to belong to the account.
  EXPECT_EQ(Login("192.0.2.9", Right(),
                  {{"X-Pixvale-Authorization", "DeviceUUID=0b7a3d5e-8c1f-4f7e-9a2b-3c4d5e6f7a8b"}})
                .status(),
            429);
  // ...but a device of the account gets in, from anywhere.
  EXPECT_EQ(Login("198.51.100.4", Right(), {{"X-Pixvale-Authorization", device}}).status(), 200);
  // With a wrong password it is refused and counted like any other.
  EXPECT_EQ(Login("198.51.100.4", kWrong, {{"X-Pixvale-Authorization", device}}).status(), 401);
  // Another name is not held back.
  EXPECT_EQ(Login("203.0.113.3", R"({"user":"nobody","password":"x"})").status(), 401);
}

}  // namespace
}  // namespace pixvale::api
