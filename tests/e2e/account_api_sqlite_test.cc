// The account API on SQLite, and what the server answers without it.
#include <gtest/gtest.h>

#include "tests/e2e/account_api.h"

namespace pixvale::e2e {

// The macro names the fixture and the name generator without a namespace, so it has to stand
// inside this one. The tests it runs are defined in account_api_cases.cc, which must be linked
// into the same program.
PIXVALE_ACCOUNT_API_TESTS_ON(SQLite, Engine::kSQLite);

namespace {

using AccountAPIOffTest = ServerTest;

TEST_F(AccountAPIOffTest, NothingOfItExistsUnlessTurnedOn) {
  // The empty entry leaves the variable unset. "ON" is there because the value is case-sensitive:
  // it counts as off, and each path must then answer like any unknown one.
  for (const char* setting : {"", "off", "ON"}) {
    Env env = BaseEnv();
    if (*setting != '\0') env["ACCOUNT_API"] = setting;
    // The setting is passed in the environment at the start, so each value needs a server of its
    // own. The rounds share one port, which is why each server is stopped before the next starts.
    std::unique_ptr<Process> server = Start(env);
    ASSERT_NE(server, nullptr);
    for (const char* path : {"/account", "/account/account.js", "/api/v1/Account",
                             "/api/v1/Account/Devices", "/api/v1/Account/Devices/x"}) {
      auto reply = Exchange(port_, Request("GET", path));
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->status, 404) << setting << " " << path;
      EXPECT_EQ(reply->body, "404 page not found\n");
    }
    EXPECT_EQ(Stop(*server), Exited(0));
  }
}

using AccountEdgeTest = ServerTest;

// The password change counts as a login for the throttle, and its cookies follow COOKIE_SECURE.
TEST_F(AccountEdgeTest, PasswordGuessesAreThrottledAndClearedCookiesAreSecure) {
  Env env = BaseEnv();
  env["ACCOUNT_API"] = "on";
  env["LOGIN_FAILURE_LIMIT"] = "2";
  env["COOKIE_SECURE"] = "always";
  std::unique_ptr<Process> server = Start(env);
  ASSERT_NE(server, nullptr);
  const std::string body =
      std::string(R"({"user":"admin","password":")") + kAdminPassword + R"("})";
  std::optional<Tokens> tokens =
      LoginTokens(Exchange(port_, Request("POST", "/api/v1/Login", {}, body)), "admin");
  ASSERT_TRUE(tokens.has_value());
  const std::vector<Header> headers = {{"Cookie", "AccessToken=" + tokens->access},
                                       {"Content-Type", "application/json"}};
  const std::string guess = R"({"current":"not it","new":"new secret"})";
  // With a limit of 2, the first two wrong guesses are answered 403 and the third is held back
  // with 429. Retry-After must come with the 429 and must be absent from the 403s.
  for (int status : {403, 403, 429}) {
    auto reply = Exchange(port_, Request("POST", "/api/v1/Account/Password", headers, guess));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->Get("Retry-After").has_value(), status == 429);
  }
  // Held back before bcrypt: the right password waits for the window too.
  const std::string right =
      std::string(R"({"current":")") + kAdminPassword + R"(","new":"new secret"})";
  auto held = Exchange(port_, Request("POST", "/api/v1/Account/Password", headers, right));
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->status, 429);

  // The throttle holds back password attempts, not the session: the same token can still log its
  // device out.
  auto out = Exchange(
      port_, Request("DELETE", "/api/v1/Account/Devices/" + DeviceOf(tokens->access), headers));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->status, 200);
  const std::vector<std::string> cleared = out->GetAll("Set-Cookie");
  // One cookie for each of the two tokens. The count is asserted first because an empty list would
  // pass the loop below without checking anything.
  ASSERT_EQ(cleared.size(), 2u);
  for (const std::string& cookie : cleared) {
    EXPECT_NE(cookie.find("Path=/api/v1"), std::string::npos) << cookie;
    EXPECT_TRUE(cookie.ends_with("; Secure")) << cookie;
  }
  EXPECT_EQ(Stop(*server), Exited(0));
}

using AccountPageTest = ServerTest;

TEST_F(AccountPageTest, ServesItsFilesWithAStrictPolicyAndOffersSingleSignOnWhenSet) {
  // The first round runs without single sign-on and the second with it, so the link on the page is
  // tested both absent and present.
  for (const char* issuer : {"", "https://id.example.org"}) {
    Env env = BaseEnv();
    env["ACCOUNT_API"] = "on";
    // The second entry has no scheme and so is not an origin. It must be reported in the log
    // without stopping the start, while the first must cause no warning.
    env["ACCOUNT_ORIGINS"] = "https://ok.example,app.example";
    if (*issuer != '\0') {
      // A provider that cannot be reached does not stop the start: the page offers it anyway.
      env["OIDC_ISSUER_URL"] = issuer;
      env["OIDC_CLIENT_ID"] = "pixvale";
      env["OIDC_REDIRECT_URL"] = "https://photos.example.org/api/v1/OidcCallback";
    }
    std::unique_ptr<Process> server = Start(env);
    ASSERT_NE(server, nullptr);
    struct File {
      const char* path;
      const char* type;
    };
    for (const File& file : {File{"/account", "text/html; charset=utf-8"},
                             File{"/account/account.js", "text/javascript; charset=utf-8"},
                             File{"/account/account.css", "text/css; charset=utf-8"}}) {
      auto reply = Exchange(port_, Request("GET", file.path));
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->status, 200) << file.path;
      EXPECT_EQ(reply->Get("Content-Type"), file.type);
      EXPECT_EQ(reply->Get("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(reply->Get("Referrer-Policy"), "no-referrer");
      // A missing header becomes an empty string, which fails the two searches for required
      // directives instead of reading an empty optional.
      const std::string policy = reply->Get("Content-Security-Policy").value_or("");
      EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
      EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
      // Matches any source keyword with this word in it, such as 'unsafe-inline' or 'unsafe-eval'.
      EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
      EXPECT_FALSE(reply->body.empty());
    }
    auto page = Exchange(port_, Request("GET", "/account"));
    ASSERT_TRUE(page.has_value());
    const bool offered =
        page->body.find("href=\"/api/v1/OidcLogin\">Sign in with single sign-on") !=
        std::string::npos;
    // Compared as equal, so that a link shown without an issuer fails as well as one missing when
    // an issuer is set.
    EXPECT_EQ(offered, *issuer != '\0') << issuer;
    EXPECT_EQ(page->body.find("<script>"), std::string::npos) << "no inline script";
    auto post = Exchange(port_, Request("POST", "/account"));
    ASSERT_TRUE(post.has_value());
    EXPECT_EQ(post->status, 405);
    EXPECT_EQ(Stop(*server), Exited(0));
    // Counted after the server has ended, when it can add no more entries. Exactly one warning is
    // expected per start, not one per request.
    EXPECT_EQ(CountEntries(server->LogEntries(), "warning",
                           "[api] ACCOUNT_ORIGINS: not an origin, never matched: app.example"),
              1u);
    EXPECT_EQ(
        CountEntries(server->LogEntries(), "warning",
                     "[api] ACCOUNT_ORIGINS: not an origin, never matched: https://ok.example"),
        0u);
  }
}

}  // namespace
}  // namespace pixvale::e2e
