/*
 * Tests how middlewares wrap a handler and how the access-token gate decides. The first tests
 * build chains with multipleMiddleware and read the order of calls from a shared trace. The gate
 * tests go through Pass, which wraps a recording handler in authMiddleware, sends the given
 * cookies and reports whether the handler ran. The fixture's clock is moved by hand to test
 * expiry, and the last test goes through the served routes instead.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/api/api.h"
#include "internal/api/api_test_support.h"
#include "pkg/uuid/uuid.h"
#include "tests/support/result_matchers.h"

namespace pixvale::api {
namespace {
using ::pixvale::result::IsOk;

using testing_support::APIFixture;
using testing_support::MakeRequest;

// The closures keep a reference to `trace`, so the vector must outlive the handler built from
// them; `name` is copied into each closure.
Middleware Tracing(std::vector<std::string>& trace, std::string name) {
  return [&trace, name](Handler next) -> Handler {
    return [&trace, name, next](httpserver::Response& w, const httpserver::Request& r) {
      trace.push_back(name);
      next(w, r);
      trace.push_back(name + " after");
    };
  };
}

// The "after" entries come back in reverse, which shows that each middleware encloses the whole
// call of the next one and does not merely run before it.
TEST(MultipleMiddlewareTest, FirstMiddlewareIsOutermost) {
  std::vector<std::string> trace;
  Handler handler = multipleMiddleware(
      [&trace](httpserver::Response&, const httpserver::Request&) { trace.push_back("handler"); },
      {Tracing(trace, "m1"), Tracing(trace, "m2"), Tracing(trace, "m3")});
  httpserver::Response w;
  handler(w, MakeRequest("GET", "/"));
  EXPECT_EQ(trace, (std::vector<std::string>{"m1", "m2", "m3", "handler", "m3 after", "m2 after",
                                             "m1 after"}));
}

TEST(MultipleMiddlewareTest, EmptyListRunsTheHandlerBare) {
  std::vector<std::string> trace;
  Handler handler = multipleMiddleware(
      [&trace](httpserver::Response& w, const httpserver::Request&) {
        trace.push_back("handler");
        w.WriteHeader(204);
      },
      {});
  httpserver::Response w;
  handler(w, MakeRequest("GET", "/"));
  EXPECT_EQ(trace, std::vector<std::string>{"handler"});
  EXPECT_EQ(w.status(), 204);
}

class GateTest : public APIFixture {
 protected:
  // The gate around a handler that records that it ran.
  httpserver::Response Pass(const std::vector<std::string>& cookies, bool& reached) {
    // Reset on each call, so one flag can serve several passes in a test.
    reached = false;
    Handler gate = api_->authMiddleware(
        [&reached](httpserver::Response&, const httpserver::Request&) { reached = true; });
    std::vector<httpserver::Field> headers;
    // Each string becomes a Cookie header of its own; a test that wants two cookies in one header
    // joins them with "; " itself.
    for (const std::string& cookie : cookies) headers.push_back({"Cookie", cookie});
    httpserver::Response w;
    gate(w, MakeRequest("GET", "/api/v1/Info", headers));
    return w;
  }
};

TEST_F(GateTest, MissingCookieIsABare401WithOneWarning) {
  log::CaptureForTest logs;
  bool reached = false;
  httpserver::Response w = Pass({}, reached);
  EXPECT_FALSE(reached);
  EXPECT_EQ(w.status(), 401);
  EXPECT_TRUE(w.header_written());
  EXPECT_EQ(w.body(), "");
  // No fields at all: the refusal adds neither a content type nor a cookie.
  EXPECT_TRUE(w.fields().empty());
  EXPECT_EQ(logs.Messages(log::Level::kWarning),
            std::vector<std::string>{"[middleware] AccessToken not found"});
}

// The token itself is a good one, so only the cookie's name can be the cause of the refusal.
TEST_F(GateTest, OtherCookiesDoNotCount) {
  log::CaptureForTest logs;
  bool reached = false;
  httpserver::Response w = Pass({"RefreshToken=" + AccessToken()}, reached);
  EXPECT_FALSE(reached);
  EXPECT_EQ(w.status(), 401);
  EXPECT_EQ(logs.Messages(log::Level::kWarning).size(), 1U);
}

struct RefusedTokenCase {
  const char* name;
  std::string cookie;
};

class GateRefusalTest : public GateTest, public ::testing::WithParamInterface<RefusedTokenCase> {};

// Unlike a missing cookie, a cookie that is present but refused logs no warning. The case "Empty"
// marks the border: "AccessToken=" counts as present.
TEST_P(GateRefusalTest, RefusedTokenIsABare401WithoutWarning) {
  log::CaptureForTest logs;
  bool reached = false;
  httpserver::Response w = Pass({GetParam().cookie}, reached);
  EXPECT_FALSE(reached);
  EXPECT_EQ(w.status(), 401);
  EXPECT_TRUE(w.header_written());
  EXPECT_EQ(w.body(), "");
  EXPECT_TRUE(w.fields().empty());
  EXPECT_TRUE(logs.Messages(log::Level::kWarning).empty());
}

INSTANTIATE_TEST_SUITE_P(Tokens, GateRefusalTest,
                         ::testing::Values(RefusedTokenCase{"Empty", "AccessToken="},
                                           RefusedTokenCase{"Garbage", "AccessToken=not-a-token"},
                                           RefusedTokenCase{"ThreeJunkSegments",
                                                            "AccessToken=a.b.c"}),
                         testing_support::CaseName());

TEST_F(GateTest, ValidTokenReachesTheHandler) {
  log::CaptureForTest logs;
  bool reached = false;
  httpserver::Response w = Pass({"AccessToken=" + AccessToken()}, reached);
  EXPECT_TRUE(reached);
  // 200 with no header written is the untouched response: the gate adds nothing when it lets a
  // request through.
  EXPECT_EQ(w.status(), 200);
  EXPECT_FALSE(w.header_written());
  EXPECT_TRUE(logs.Messages(log::Level::kWarning).empty());
}

// The order counts both across headers and within one. A good token before a bad one passes; a bad
// one before a good one is refused, so the gate does not go on to look for a token that works.
TEST_F(GateTest, FirstAccessTokenCookieCounts) {
  bool reached = false;
  Pass({"AccessToken=" + AccessToken(), "AccessToken=bad"}, reached);
  EXPECT_TRUE(reached);
  Pass({"AccessToken=bad; AccessToken=" + AccessToken()}, reached);
  EXPECT_FALSE(reached);
}

TEST_F(GateTest, ExpiredTokenIsRefused) {
  const std::string token = AccessToken();
  bool reached = false;
  // The token is made before the clock moves. At 7199 seconds it still passes, and one second
  // later, at exactly 7200, it is refused: the end of its life is exclusive.
  now_ += std::chrono::seconds(7199);
  Pass({"AccessToken=" + token}, reached);
  EXPECT_TRUE(reached);
  now_ += std::chrono::seconds(1);
  httpserver::Response w = Pass({"AccessToken=" + token}, reached);
  EXPECT_FALSE(reached);
  EXPECT_EQ(w.status(), 401);
}

// The token comes from the same issuing code with another secret, so unlike the junk cases it is
// well formed and fails on its signature.
TEST_F(GateTest, TokenOfAnotherSecretIsRefused) {
  std::shared_ptr<API> other = MakeAPIWithSecret("another-secret");
  models::User user;
  models::Device device;
  user.UUID = *uuid::NewRandom();
  device.UUID = *uuid::NewRandom();
  result::Result<std::string> token = other->Auth->CreateJWTAccessToken(user, device);
  ASSERT_THAT(token, IsOk());
  bool reached = false;
  httpserver::Response w = Pass({"AccessToken=" + *token}, reached);
  EXPECT_FALSE(reached);
  EXPECT_EQ(w.status(), 401);
}

// No cookie is sent, so the empty 401 in place of the 405 envelope shows that the gate answers
// first.
TEST_F(GateTest, GateRunsBeforeTheMethodCheck) {
  httpserver::Response w = Serve(MakeRequest("DELETE", "/api/v1/Me"));
  EXPECT_EQ(w.status(), 401);
  EXPECT_EQ(w.body(), "");
}

}  // namespace
}  // namespace pixvale::api
