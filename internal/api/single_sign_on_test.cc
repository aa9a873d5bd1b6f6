/*
 * Checks the parts of single sign-on that need neither provider nor database: sealing and opening
 * the login state, and matching app redirects. The objects get a null database and never start
 * discovery, so the tests must stay with methods that use neither. Servers are imitated by
 * separate SingleSignOn objects that differ only in their secret.
 */
#include "internal/api/single_sign_on.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/result_matchers.h"

namespace pixvale::api {
namespace {

using result::IsOk;

// The smallest set of settings the tests need; the one app redirect is what the matching test
// compares against.
config::OidcConfig Config() {
  config::OidcConfig config;
  config.IssuerURL = "https://id.example.com";
  config.ClientID = "pixvale";
  config.RedirectURL = "https://photos.example.com/api/v1/OidcCallback";
  config.Scopes = "openid";
  config.PostLoginURL = "/account";
  config.AppRedirects = {"pixvale://login"};
  return config;
}

TEST(SingleSignOn, TheStateCookieOpensOnlyAtServersOfTheSameSecret) {
  result::Result<std::shared_ptr<SingleSignOn>> sso =
      SingleSignOn::New(Config(), "secret", nullptr);
  ASSERT_THAT(sso, IsOk());
  result::Result<std::pair<LoginState, std::string>> login =
      (*sso)->BeginLogin("pixvale://login", "challenge");
  ASSERT_THAT(login, IsOk());
  const LoginState& state = login->first;
  // The values have separate uses, so one must not be derivable by simply reading another.
  EXPECT_NE(state.state, state.nonce);
  EXPECT_NE(state.state, state.verifier);
  // Nothing of the state shows in the cookie.
  EXPECT_EQ(login->second.find(state.verifier), std::string::npos);

  // Another server with the same secret completes the login.
  result::Result<std::shared_ptr<SingleSignOn>> peer =
      SingleSignOn::New(Config(), "secret", nullptr);
  ASSERT_THAT(peer, IsOk());
  std::optional<LoginState> opened = (*peer)->OpenState(login->second);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->state, state.state);
  EXPECT_EQ(opened->nonce, state.nonce);
  EXPECT_EQ(opened->verifier, state.verifier);
  EXPECT_EQ(opened->app_redirect, "pixvale://login");
  EXPECT_EQ(opened->app_challenge, "challenge");
  // A lifetime of ten minutes, with a minute's slack for the test's own running time. The upper
  // bound holds exactly because the start time is rounded down to whole seconds.
  EXPECT_GT(opened->expires, std::chrono::system_clock::now() + std::chrono::minutes(9));
  EXPECT_LE(opened->expires, std::chrono::system_clock::now() + std::chrono::minutes(10));

  result::Result<std::shared_ptr<SingleSignOn>> other =
      SingleSignOn::New(Config(), "other", nullptr);
  ASSERT_THAT(other, IsOk());
  EXPECT_FALSE((*other)->OpenState(login->second).has_value());
  std::string changed = login->second;
  // Picks a letter that differs from the one in place, so the cookie is sure to change.
  changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE((*sso)->OpenState(changed).has_value());
  EXPECT_FALSE((*sso)->OpenState("").has_value());
}

TEST(SingleSignOn, AppRedirectsMatchExactly) {
  result::Result<std::shared_ptr<SingleSignOn>> sso =
      SingleSignOn::New(Config(), "secret", nullptr);
  ASSERT_THAT(sso, IsOk());
  EXPECT_TRUE((*sso)->IsAppRedirect("pixvale://login"));
  // Near misses: an added slash or query, another case, a shorter prefix and the empty string.
  for (const char* uri :
       {"pixvale://login/", "pixvale://login?x=1", "PIXVALE://login", "pixvale://log", ""}) {
    EXPECT_FALSE((*sso)->IsAppRedirect(uri)) << uri;
  }
}

}  // namespace
}  // namespace pixvale::api
