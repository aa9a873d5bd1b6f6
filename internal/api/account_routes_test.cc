// How the account routes are registered: where each runs, in which order the gate and the
// cross-site check come, and that none exists while the switch is off.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "internal/api/api_test_support.h"

namespace pixvale::api {
namespace {

using testing_support::APIFixture;
using testing_support::MakeRequest;

// Builds a second API with the account switch on, next to what the base fixture sets up.
class AccountRoutesTest : public APIFixture {
 protected:
  void SetUp() override {
    APIFixture::SetUp();
    // A copy, so that the switch stays as it was in the base fixture's config_.
    auto config = std::make_shared<config::Config>(*config_);
    config->Account.Enabled = true;
    // Shares the fixture's database, session and clock. The lambda reads now_ at each call, so a
    // test that moves the clock moves it here too.
    auth_on_ = std::make_shared<auth::AuthManager>(db_, config, session_, [this] { return now_; });
    on_ = std::make_shared<API>(std::make_shared<httpserver::Router>(), auth_on_, db_);
    on_->registerRoutes();
  }
  void TearDown() override {
    // Released before the base fixture is torn down, since the clock lambda points into this
    // object.
    on_.reset();
    auth_on_.reset();
    APIFixture::TearDown();
  }

  std::shared_ptr<auth::AuthManager> auth_on_;
  std::shared_ptr<API> on_;
};

TEST_F(AccountRoutesTest, DatabaseAndBcryptWorkStaysOffTheIOThreads) {
  struct Expected {
    const char* path;
    bool may_block;
    bool may_wait;
  };
  // The path ending in /x is found through the prefix route. Password expects may_wait to be false
  // because its options start afresh instead of copying those of the reading routes.
  for (const Expected& e :
       {Expected{"/api/v1/Account", false, true}, Expected{"/api/v1/Account/Devices", false, true},
        Expected{"/api/v1/Account/Devices/x", false, true},
        Expected{"/api/v1/Account/LogoutOthers", false, true},
        Expected{"/api/v1/Account/Password", true, false}, Expected{"/account", false, false}}) {
    httpserver::Response w;
    // Resolve returns the route without running its handler, so GET serves even for the paths that
    // take only POST.
    const httpserver::Route* route = on_->Router->Resolve(MakeRequest("GET", e.path), w);
    ASSERT_NE(route, nullptr) << e.path;
    EXPECT_EQ(route->options.may_block, e.may_block) << e.path;
    EXPECT_EQ(route->options.may_wait, e.may_wait) << e.path;
    EXPECT_FALSE(route->options.inline_first) << e.path;
  }
}

TEST_F(AccountRoutesTest, AbsentWhileOff) {
  // The list covers an exact route, the prefix route and the page, which are registered in
  // different ways.
  for (const char* path : {"/api/v1/Account", "/api/v1/Account/Devices/x", "/account"}) {
    httpserver::Response w = Serve(MakeRequest("GET", path));
    EXPECT_EQ(w.status(), 404) << path;
  }
}

TEST_F(AccountRoutesTest, TheGateComesBeforeTheCrossSiteCheck) {
  // This request would fail both checks, having neither a cookie nor an allowed Origin. The 401
  // shows that the gate ran first; with the order swapped it would be 403.
  const httpserver::Request anonymous =
      MakeRequest("POST", "/api/v1/Account/LogoutOthers", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(Serve(*on_, anonymous).status(), 401);

  const std::string cookie = "AccessToken=" + AccessToken();
  // Valid cookie and JSON type leave the Origin as the only ground for the 403.
  const httpserver::Request foreign = MakeRequest("POST", "/api/v1/Account/LogoutOthers",
                                                  {{"Cookie", cookie},
                                                   {"Content-Type", "application/json"},
                                                   {"Origin", "https://evil.example"}});
  EXPECT_EQ(Serve(*on_, foreign).status(), 403);
  // Reading changes nothing: a GET passes whatever its Origin, to the handler's own answer.
  const httpserver::Request read =
      MakeRequest("GET", "/api/v1/Account/Devices", {{"Cookie", cookie}, {"Origin", "null"}});
  // The missing Content-Type does not matter either, as the check skips GET entirely.
  EXPECT_EQ(Serve(*on_, read).status(), 200);
}

}  // namespace
}  // namespace pixvale::api
