// The server behind the real nginx, Caddy and HAProxy, each configured as README.md says, and
// a client on 127.0.0.2: the client's address in the login events, forged headers, Secure
// cookies, the throttle.
#include "tests/e2e/edge/proxies.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace pixvale::e2e::edge {
namespace {

using namespace std::chrono_literals;

constexpr const char* kClient = "127.0.0.2";

// A server with the packaged edge settings (and the given ones), a certificate in its own
// directory, and a proxy when asked for.
class EdgeTest : public ServerTest {
 protected:
  Env EdgeEnv() const {
    Env env = BaseEnv();
    env["TRUSTED_PROXIES"] = "127.0.0.1,::1";
    env["COOKIE_SECURE"] = "auto";
    env["LOGIN_EVENTS"] = "on";
    return env;
  }
  void StartWith(const Env& env) {
    server_ = Start(env);
    ASSERT_NE(server_, nullptr);
  }
  // The certificate must exist before the proxy starts, because its configuration names the files.
  void StartProxied(ProxyKind kind, const Env& env) {
    StartWith(env);
    ASSERT_TRUE(MakeCertificate(proxy_dir_));
    proxy_ = StartProxy(kind, proxy_dir_, proxy_port_, port_);
    ASSERT_NE(proxy_, nullptr);
  }
  std::optional<CurlReply> ViaProxy(const std::string& from, const std::string& password,
                                    const std::vector<std::string>& headers = {}) {
    return Curl(from, ProxyUrl(proxy_port_, "/api/v1/Login"), headers, LoginBody(password),
                proxy_dir_.path());
  }
  std::optional<CurlReply> Direct(const std::string& from, const std::string& password,
                                  const std::vector<std::string>& headers = {}) {
    // Without a certificate directory, curl skips the TLS options and talks plain HTTP to the
    // server's own port.
    return Curl(from, DirectUrl(port_, "/api/v1/Login"), headers, LoginBody(password));
  }
  // Waits for the entry, which may be written after the reply has arrived. Count looks at the log
  // as it stands, so a check for absence belongs after a Logged call for the same request.
  bool Logged(const std::string& level, const std::string& message) {
    return server_->WaitForEntry(level, message);
  }
  size_t Count(const std::string& level, const std::string& message) const {
    return CountEntries(server_->LogEntries(), level, message);
  }

  // Members are destroyed in reverse order: the proxy goes before the server, and the directory
  // with its files outlives both.
  TempDir proxy_dir_;
  int proxy_port_ = FreePort();
  std::unique_ptr<Process> server_;
  std::unique_ptr<Process> proxy_;
};

class ProxyTest : public EdgeTest, public ::testing::WithParamInterface<ProxyKind> {};

TEST_P(ProxyTest, TheClientBehindTheProxyIsNamedAndGetsSecureCookies) {
  StartProxied(GetParam(), EdgeEnv());
  // What the client says of itself stands left of what the proxy appends (or is dropped).
  std::optional<CurlReply> refused =
      ViaProxy(kClient, "wrong", {"X-Forwarded-For: 6.6.6.6", "X-Forwarded-Proto: http"});
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 401);
  EXPECT_TRUE(Logged("warning", "[auth] Login refused from 127.0.0.2: wrong password"))
      << server_->Stderr();

  std::optional<CurlReply> accepted =
      ViaProxy(kClient, kAdminPassword, {"X-Forwarded-For: 6.6.6.6"});
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->status, 200) << accepted->body;
  const std::vector<std::string> cookies = accepted->GetAll("Set-Cookie");
  // Must stop here unless there are two, as both are indexed below.
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_THAT(cookies[0], testing::StartsWith("AccessToken="));
  // The server's port speaks plain HTTP, so under COOKIE_SECURE=auto the Secure mark has to come
  // from the scheme the proxy reports.
  EXPECT_THAT(cookies[0], testing::EndsWith("; HttpOnly; Secure"));
  EXPECT_THAT(cookies[1], testing::EndsWith("; HttpOnly; Secure"));
  EXPECT_TRUE(Logged("info", "[auth] Login accepted from 127.0.0.2: admin"));

  // The empty string makes curl send a POST without content; nullopt would make it a GET.
  std::optional<CurlReply> logout =
      Curl(kClient, ProxyUrl(proxy_port_, "/api/v1/Logout"), {}, "", proxy_dir_.path());
  ASSERT_TRUE(logout.has_value());
  for (const std::string& cookie : logout->GetAll("Set-Cookie")) {
    EXPECT_THAT(cookie, testing::EndsWith("; Secure"));
  }
  EXPECT_EQ(Count("warning", "[auth] Login refused from 6.6.6.6: wrong password"), 0u);
  EXPECT_EQ(Count("info", "[auth] Login accepted from 127.0.0.1: admin"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Proxies, ProxyTest,
                         ::testing::Values(ProxyKind::kNginx, ProxyKind::kCaddy,
                                           ProxyKind::kHaproxy),
                         [](const ::testing::TestParamInfo<ProxyKind>& param) {
                           return std::string(Name(param.param));
                         });

TEST_F(EdgeTest, AClientTalkingDirectlyWithForgedHeadersIsItselfAndGetsNoSecure) {
  StartWith(EdgeEnv());
  std::optional<CurlReply> reply = Direct(
      kClient, kAdminPassword,
      {"X-Forwarded-For: 6.6.6.6", "X-Forwarded-For: 127.0.0.1", "X-Forwarded-Proto: https"});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  for (const std::string& cookie : reply->GetAll("Set-Cookie")) {
    EXPECT_THAT(cookie, testing::EndsWith("; HttpOnly"));
  }
  EXPECT_TRUE(Logged("info", "[auth] Login accepted from 127.0.0.2: admin"));
}

TEST_F(EdgeTest, AValueAVariableDoesNotTakeEndsTheStartNamingIt) {
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"TRUSTED_PROXIES", "127.0.0.1,proxy.lan"},
                                                        {"COOKIE_SECURE", "yes"},
                                                        {"LOGIN_FAILURE_WINDOW", "1d"}}) {
    // A fresh environment for each round, so that one bad value at a time is what ends the start.
    Env env = BaseEnv();
    env[name] = value;
    auto run = RunToEnd({"serve"}, env);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->WaitExit(), Exited(1));
    const std::vector<LogEntry> entries = run->LogEntries();
    ASSERT_FALSE(entries.empty()) << run->Stderr();
    EXPECT_EQ(entries.back().level, "fatal");
    EXPECT_NE(entries.back().msg.find(name), std::string::npos) << entries.back().msg;
    EXPECT_NE(entries.back().msg.find(value.substr(value.find(',') + 1)), std::string::npos)
        << entries.back().msg;
    EXPECT_TRUE(ConnectRefused(port_));
  }
}

// With a limit of 2, two wrong passwords are still answered with 401, and the third attempt gets
// 429 although its password is right. The clients share one proxy, so this works only if the
// server counts by the forwarded address.
TEST_F(EdgeTest, ThrottleHoldsOneAddressThroughNginxUntilTheWindowEnds) {
  Env env = EdgeEnv();
  env["LOGIN_FAILURE_LIMIT"] = "2";
  env["LOGIN_FAILURE_WINDOW"] = "4s";
  StartProxied(ProxyKind::kNginx, env);
  for (int i = 0; i < 2; ++i) {
    std::optional<CurlReply> refused = ViaProxy("127.0.0.3", "wrong");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 401);
  }
  std::optional<CurlReply> held = ViaProxy("127.0.0.3", kAdminPassword);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->status, 429);
  EXPECT_EQ(held->body, "{\"error\":\"Too many failed logins. Try again later.\"}\n");
  ASSERT_TRUE(held->Get("Retry-After").has_value());
  const int retry = std::stoi(*held->Get("Retry-After"));
  // The wait is given in whole seconds and cannot exceed the window of 4 s.
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 4);
  EXPECT_TRUE(Logged("warning", "[auth] Login refused from 127.0.0.3: throttled"));

  // Another address behind the same proxy is not held back.
  std::optional<CurlReply> other = ViaProxy("127.0.0.4", kAdminPassword);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->status, 200);

  // After the window the address logs in again.
  const auto held_at = std::chrono::steady_clock::now();
  std::optional<CurlReply> again;
  EXPECT_TRUE(WaitUntil(
      [&] {
        // Each poll is a real login attempt, so attempts made while held must not keep the address
        // locked out past the 20 s allowed here.
        again = ViaProxy("127.0.0.3", kAdminPassword);
        return again && again->status == 200;
      },
      20s));
  // One second is taken off because the clock is read only after the held reply came back: a
  // Retry-After of 4 demands at least 3 s.
  EXPECT_GE(std::chrono::steady_clock::now() - held_at, std::chrono::seconds(retry - 1));
}

TEST_F(EdgeTest, AKnownDeviceLogsInWhileItsAccountNameIsUnderAttack) {
  Env env = EdgeEnv();
  env["LOGIN_ACCOUNT_FAILURE_LIMIT"] = "2";
  StartWith(env);
  std::optional<CurlReply> first = Direct(kClient, kAdminPassword);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->status, 200);
  // The device's UUID, from the access token's claims.
  const std::string cookie = first->GetAll("Set-Cookie").at(0);
  // "AccessToken=" is 12 characters long, and the token runs from there to the first semicolon.
  const std::string token = cookie.substr(12, cookie.find(';') - 12);
  const std::size_t dot = token.find('.');
  const std::optional<std::string> claims =
      Base64UrlDecode(token.substr(dot + 1, token.find('.', dot + 1) - dot - 1));
  ASSERT_TRUE(claims.has_value());
  const std::size_t did = claims->find("\"did\":\"");
  ASSERT_NE(did, std::string::npos) << *claims;
  // Skips the 7 characters of the key with its punctuation; a UUID in text form is 36 characters
  // long.
  const std::string device = claims->substr(did + 7, 36);

  for (const char* attacker : {"127.0.0.5", "127.0.0.6"}) {
    std::optional<CurlReply> refused = Direct(attacker, "wrong");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 401);
  }
  std::optional<CurlReply> held = Direct("127.0.0.7", kAdminPassword);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->status, 429);
  std::optional<CurlReply> known =
      Direct("127.0.0.8", kAdminPassword, {"X-Pixvale-Authorization: DeviceUUID=" + device});
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ(known->status, 200) << known->body;
}

}  // namespace
}  // namespace pixvale::e2e::edge
