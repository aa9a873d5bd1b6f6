/*
 * Tests the login body decoder by itself, then login, logout and refresh through the router with a
 * real database. Refusals are compared down to the exact body and cookies, since clients see both,
 * and failures on the server side are recognised by their log lines. Tables of cases cover the
 * input variants, while single tests follow tokens from one request to the next. The refresh tests
 * first log in to obtain their tokens, and some then sign their own with the device's key.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "internal/api/api_test_support.h"
#include "internal/api/login_body.h"
#include "pkg/jws/jws.h"
#include "pkg/result/result.h"
#include "pkg/sqlite/sqlite.h"
#include "pkg/uuid/uuid.h"
#include "tests/support/result_matchers.h"

namespace pixvale::api {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;

using testing_support::APIFixture;
using testing_support::CookieValue;
using testing_support::kAdminPassword;
using testing_support::MakeRequest;
using testing_support::SetCookies;

// The full cookie text is spelled out instead of being built from the handler's constants, so a
// change to those shows up as a failing test.
constexpr char kClearAccess[] = "AccessToken=; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
constexpr char kClearRefresh[] = "RefreshToken=; Expires=Thu, 01 Jan 1970 00:00:00 GMT";

// An object whose member "x" holds arrays nested so that the whole body is `depth` deep.
std::string Nested(std::size_t depth) {
  // The object itself is the first level, so one array fewer than the depth is needed. Nested(3)
  // ends in "x":[[]]}, which is an object and two arrays.
  return R"({"user":"u","password":"p","x":)" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + "}";
}

// When ok is false the expected user and password are not looked at.
struct DecodeCase {
  const char* name;
  std::string body;
  bool ok;
  std::string user;
  std::string password;
};

// Calls the decoder directly, so these cases need no database, fixture or route.
class DecodeCredentialsTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCredentialsTest, ReadsTheFirstValue) {
  const DecodeCase& c = GetParam();
  result::Result<models::APICredentials> credentials = DecodeAPICredentials(c.body);
  // A refused case ends here, because a failed result holds no credentials to compare.
  if (!c.ok) {
    ASSERT_THAT(credentials, HasErrc(result::Errc::kInvalidArgument));
    return;
  }
  ASSERT_THAT(credentials, IsOk());
  EXPECT_EQ(credentials->User, c.user);
  EXPECT_EQ(credentials->Password, c.password);
}

// The rows pin down a few rules. Members are applied in order whatever their letter case, so the
// last one wins, and a null empties the field again. A value of the wrong type fails the whole
// body even when a correct duplicate follows. Reading stops after the first top-level value, so
// trailing text is ignored. Each invalid UTF-8 byte becomes one replacement character, and nesting
// is accepted to a depth of 10000 but not 10001.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodeCredentialsTest,
    ::testing::Values(
        DecodeCase{"Plain", R"({"user":"admin","password":"pw"})", true, "admin", "pw"},
        DecodeCase{"OtherCase", R"({"USER":"admin","Password":"pw"})", true, "admin", "pw"},
        DecodeCase{"LaterCaseVariantOverrides",
                   R"({"user":"admin","USER":"other","password":"pw"})", true, "other", "pw"},
        DecodeCase{"LaterMemberOverrides", R"({"user":"a","user":"b","password":"pw"})", true, "b",
                   "pw"},
        DecodeCase{"OnlyUser", R"({"user":"admin"})", true, "admin", ""},
        DecodeCase{"UserIsANumber", R"({"user":5,"password":"pw"})", false, "", ""},
        DecodeCase{"PasswordIsAnObject", R"({"user":"a","password":{}})", false, "", ""},
        DecodeCase{"NullMember", R"({"user":null,"password":"pw"})", true, "", "pw"},
        // Members are read one after the other, whatever their letter case.
        DecodeCase{"LastUserWinsOverDuplicates",
                   R"({"user":"nobody","USER":"nobody","user":"admin","password":"pw"})", true,
                   "admin", "pw"},
        DecodeCase{"LastPasswordWinsOverDuplicates",
                   R"({"password":"a","Password":"b","password":"c","PASSWORD":"d","user":"u"})",
                   true, "u", "d"},
        DecodeCase{"NumberBeforeExactDuplicate", R"({"user":"a","password":5,"password":"pw"})",
                   false, "", ""},
        DecodeCase{"NumberBeforeCaseVariant", R"({"user":"a","password":5,"PASSWORD":"pw"})", false,
                   "", ""},
        DecodeCase{"ArrayBeforeExactDuplicate", R"({"user":["a"],"user":"a","password":"pw"})",
                   false, "", ""},
        DecodeCase{"NullAfterExactDuplicate", R"({"user":"a","password":"pw","password":null})",
                   true, "a", ""},
        DecodeCase{"NullAfterCaseVariant", R"({"user":"a","password":"pw","PASSWORD":null})", true,
                   "a", ""},
        DecodeCase{"StringAfterNull", R"({"user":"a","password":null,"Password":"pw"})", true, "a",
                   "pw"},
        DecodeCase{"NestedMembersIgnored",
                   R"({"user":"a","x":{"user":5,"password":[1]},"password":"pw"})", true, "a",
                   "pw"},
        DecodeCase{"TopLevelBool", "true", false, "", ""},
        DecodeCase{"ExtraMember", R"({"user":"a","password":"pw","remember":[true]})", true, "a",
                   "pw"},
        DecodeCase{"TwoObjects", R"({"user":"a","password":"b"}{"user":"c","password":"d"})", true,
                   "a", "b"},
        DecodeCase{"TrailingGarbage", R"({"user":"a","password":"b"} ]]] not json)", true, "a",
                   "b"},
        DecodeCase{"Empty", "", false, "", ""}, DecodeCase{"OnlySpace", " \n ", false, "", ""},
        DecodeCase{"Truncated", R"({"user":"a","pass)", false, "", ""},
        DecodeCase{"Malformed", R"({user:"a"})", false, "", ""},
        DecodeCase{"TopLevelString", R"("admin")", false, "", ""},
        DecodeCase{"TopLevelArray", R"(["admin","pw"])", false, "", ""},
        DecodeCase{"TopLevelNumber", "42", false, "", ""},
        DecodeCase{"TopLevelNull", "null", true, "", ""},
        DecodeCase{"InvalidUTF8", "{\"user\":\"admin\",\"password\":\"p\xffw\xc0\"}", true, "admin",
                   "p\xEF\xBF\xBDw\xEF\xBF\xBD"},
        DecodeCase{"EscapedUnicode", R"({"user":"caf\u00e9","password":"pw"})", true, "caf\u00e9",
                   "pw"},
        DecodeCase{"DeepestAccepted", Nested(10000), true, "u", "p"},
        DecodeCase{"TooDeep", Nested(10001), false, "", ""}),
    testing_support::CaseName());

class LoginTest : public APIFixture {
 protected:
  // Sends the body as given, for tests that need a JSON text other than the one LoginAdmin builds.
  httpserver::Response Login(std::string body) {
    return Serve(MakeRequest("POST", "/api/v1/Login", {}, std::move(body)));
  }
};

// The reply is the whole expected body, including the final newline.
struct RefusedLoginCase {
  const char* name;
  std::string method;
  std::string body;
  bool too_large;
  int status;
  std::string reply;
};

// LoginTest already derives from GoogleTest's Test class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class RefusedLoginTest : public LoginTest,
                         public ::testing::WithParamInterface<RefusedLoginCase> {};

TEST_P(RefusedLoginTest, RefusesWithoutCookies) {
  const RefusedLoginCase& c = GetParam();
  httpserver::Request r = MakeRequest(c.method, "/api/v1/Login", {}, c.body);
  // The flag is set by hand, so the oversized case needs no large body and its body is in fact
  // empty.
  r.set_body_too_large(c.too_large);
  httpserver::Response w = Serve(r);
  EXPECT_EQ(w.status(), c.status);
  EXPECT_EQ(w.body(), c.reply);
  EXPECT_EQ(w.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(SetCookies(w).empty());
  // Only the oversized body may close the connection; the other refusals must leave it open for
  // further requests.
  EXPECT_EQ(w.close(), c.too_large);
}

// These are the right credentials. The wrong-method cases send them too, so the method alone can
// be what gets them refused.
const std::string kGoodBody =
    std::string(R"({"user":"admin","password":")") + kAdminPassword + "\"}";
const std::string kMethod = "{\"error\":\"Method is not supported.\"}\n";
const std::string kParameters = "{\"error\":\"Invalid parameters.\"}\n";
const std::string kCredentials = "{\"error\":\"Invalid credentials.\"}\n";

// Methods are compared exactly, so "post" is refused like "GET". The wrong password and the
// unknown user must give the same status and body, or the reply would reveal which accounts exist.
// The case with a number before the right password shows that a later valid duplicate does not
// rescue the body.
INSTANTIATE_TEST_SUITE_P(
    Requests, RefusedLoginTest,
    ::testing::Values(
        RefusedLoginCase{"Get", "GET", kGoodBody, false, 405, kMethod},
        RefusedLoginCase{"LowerCasePost", "post", kGoodBody, false, 405, kMethod},
        RefusedLoginCase{"Head", "HEAD", kGoodBody, false, 405, kMethod},
        RefusedLoginCase{"OnlyUser", "POST", R"({"user":"admin"})", false, 400, kParameters},
        RefusedLoginCase{"EmptyUser", "POST", R"({"user":"","password":"x"})", false, 400,
                         kParameters},
        RefusedLoginCase{"UserIsANumber", "POST", R"({"user":1,"password":"x"})", false, 400,
                         kParameters},
        RefusedLoginCase{
            "NumberBeforeTheRightPassword", "POST",
            std::string(R"({"user":"admin","password":5,"password":")") + kAdminPassword + "\"}",
            false, 400, kParameters},
        RefusedLoginCase{"EmptyBody", "POST", "", false, 400, kParameters},
        RefusedLoginCase{"Malformed", "POST", "{", false, 400, kParameters},
        RefusedLoginCase{"TopLevelNull", "POST", "null", false, 400, kParameters},
        RefusedLoginCase{"BodyTooLarge", "POST", "", true, 400, kParameters},
        RefusedLoginCase{"WrongPassword", "POST", R"({"user":"admin","password":"wrong"})", false,
                         401, kCredentials},
        RefusedLoginCase{"UnknownUser", "POST",
                         std::string(R"({"user":"nobody","password":")") + kAdminPassword + "\"}",
                         false, 401, kCredentials}),
    testing_support::CaseName());

// The order is part of the contract here: other tests in this suite take the first cookie as the
// access token and the second as the refresh token.
TEST_F(LoginTest, SuccessSetsBothCookiesInOrder) {
  httpserver::Response w = LoginAdmin({{"User-Agent", "Chrome/120"}});
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "{\"success\":\"Login success.\"}\n");
  const std::vector<std::string> cookies = SetCookies(w);
  // The size check is fatal because the lines below index into the vector.
  ASSERT_EQ(cookies.size(), 2U);
  EXPECT_TRUE(cookies[0].starts_with("AccessToken=")) << cookies[0];
  EXPECT_TRUE(cookies[0].ends_with("; HttpOnly")) << cookies[0];
  EXPECT_TRUE(cookies[1].starts_with("RefreshToken=")) << cookies[1];
  EXPECT_TRUE(cookies[1].ends_with("; HttpOnly")) << cookies[1];
  // Nothing else rides on the cookies.
  EXPECT_EQ(cookies[0], "AccessToken=" + CookieValue(cookies[0]) + "; HttpOnly");
  // CookieValue stops at the first semicolon, so any further attribute, such as a Path, would
  // break this equality.
  EXPECT_EQ(cookies[1], "RefreshToken=" + CookieValue(cookies[1]) + "; HttpOnly");

  // Each token goes to the validator of its own kind; a swapped pair would fail here although the
  // names look right.
  std::optional<jws::Claims> access = auth_->ValidateJWTAccessToken(CookieValue(cookies[0]));
  ASSERT_TRUE(access.has_value());
  std::optional<jws::Claims> refresh = auth_->ValidateJWTRefreshToken(CookieValue(cookies[1]));
  ASSERT_TRUE(refresh.has_value());
  EXPECT_EQ(access->Get("sub"), jws::Claims::Value(Admin().UUID.String()));
  // Both tokens must name the same device, since a refresh takes the device for the new access
  // token from the refresh token.
  EXPECT_EQ(access->Get("did"), refresh->Get("did"));
}

TEST_F(LoginTest, MemberNamesInOtherCaseLogIn) {
  // The second object after the first one also shows, through the whole route, that trailing data
  // does not disturb a login.
  httpserver::Response w = Login(std::string(R"({"USER":"admin","Password":")") + kAdminPassword +
                                 R"("} {"user":"ignored"})");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(SetCookies(w).size(), 2U);
}

// Taking the first member, or the one in capitals, would look up "nobody" and end in a 401.
TEST_F(LoginTest, LastUserMemberNamesTheAccount) {
  httpserver::Response w =
      Login(std::string(R"({"user":"nobody","USER":"nobody","user":"admin",)") + R"("password":")" +
            kAdminPassword + "\"}");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(SetCookies(w).size(), 2U);
}

// The first login names no device and so creates one. The second sends that device's UUID back and
// must receive tokens for it, not for another new device.
TEST_F(LoginTest, KnownDeviceUUIDLogsInToThatDevice) {
  httpserver::Response first = LoginAdmin();
  ASSERT_EQ(first.status(), 200);
  std::optional<jws::Claims> claims =
      auth_->ValidateJWTAccessToken(CookieValue(SetCookies(first)[0]));
  ASSERT_TRUE(claims.has_value());
  std::optional<jws::Claims::Value> did = claims->Get("did");
  ASSERT_TRUE(did.has_value());
  // A claim's value can hold several types. Asking for a pointer turns an unexpected type into a
  // failed assertion instead of an exception.
  const boost::json::value* did_json = std::get_if<boost::json::value>(&*did);
  ASSERT_NE(did_json, nullptr);
  ASSERT_TRUE(did_json->is_string());

  httpserver::Response second = LoginAdmin(
      {{"X-Pixvale-Authorization", "deviceuuid=" + std::string(did_json->get_string())}});
  ASSERT_EQ(second.status(), 200);
  claims = auth_->ValidateJWTAccessToken(CookieValue(SetCookies(second)[0]));
  ASSERT_TRUE(claims.has_value());
  // The value from the first login was copied into did, so it is still there after claims has been
  // overwritten.
  EXPECT_EQ(claims->Get("did"), did);
}

// The credentials are right, and only the device UUID matches no record. The request must be
// refused at that point instead of having a device created under a UUID of the client's choosing.
TEST_F(LoginTest, UnknownDeviceIsADatabaseRefusal) {
  log::CaptureForTest logs;
  httpserver::Response w =
      LoginAdmin({{"X-Pixvale-Authorization", "deviceuuid=0e8c2d1a-3b4f-4c5d-8e6f-7a8b9c0d1e2f"}});
  EXPECT_EQ(w.status(), 401);
  EXPECT_EQ(w.body(), "{\"error\":\"DB error. Unable to proceed.\"}\n");
  EXPECT_TRUE(SetCookies(w).empty());
  // The client is told only of a database error; the actual cause, "record not found", appears in
  // the log alone.
  EXPECT_EQ(
      logs.Messages(log::Level::kError),
      std::vector<std::string>{"[api] loginHandler - Failed to upsert device: record not found"});
}

TEST_F(LoginTest, TokenThatCannotBeIssuedRefusesTheLogin) {
  // The second API works on the same database, so the password and device steps succeed and the
  // refusal comes from issuing the token.
  std::shared_ptr<API> unsigned_api = MakeAPIWithSecret("");
  log::CaptureForTest logs;
  httpserver::Response w =
      Serve(*unsigned_api, MakeRequest("POST", "/api/v1/Login", {}, kGoodBody));
  EXPECT_EQ(w.status(), 401);
  EXPECT_EQ(w.body(), kCredentials);
  EXPECT_TRUE(SetCookies(w).empty());
  const std::vector<std::string> errors = logs.Messages(log::Level::kError);
  // The handler returns at the first token that fails, so exactly one error is logged.
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_TRUE(errors[0].starts_with("[api] loginHandler - Failed to issue token: ")) << errors[0];
}

TEST_F(LoginTest, RouteRunsOnTheWorkerPoolWithABoundedBody) {
  httpserver::Response w;
  // Resolve only looks the route up. No handler runs, and the test inspects just the options the
  // route was registered with.
  const httpserver::Route* route = api_->Router->Resolve(MakeRequest("POST", "/api/v1/Login"), w);
  ASSERT_NE(route, nullptr);
  EXPECT_TRUE(route->options.may_block);
  EXPECT_EQ(route->options.body_limit, kLoginBodyLimit);
  // The limit is also checked as a number, 1 MiB, so that changing the constant cannot pass
  // unnoticed.
  EXPECT_EQ(kLoginBodyLimit, 1024U * 1024U);
}

struct LogoutCase {
  const char* name;
  std::string method;
  int status;
};

class LogoutTest : public APIFixture, public ::testing::WithParamInterface<LogoutCase> {};

// A wrong method is answered here in plain text, unlike at login, where the same message comes as
// JSON. It must also leave the cookies alone, so that a mere GET cannot log anyone out.
TEST_P(LogoutTest, OnlyPostClearsTheCookies) {
  const LogoutCase& c = GetParam();
  httpserver::Response w = Serve(MakeRequest(c.method, "/api/v1/Logout"));
  EXPECT_EQ(w.status(), c.status);
  if (c.status == 405) {
    EXPECT_EQ(w.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.body(), "Method is not supported.\n");
    EXPECT_TRUE(SetCookies(w).empty());
  } else {
    EXPECT_EQ(w.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(w.body(), "{\"success\":\"Logout success.\"}\n");
    // Nobody has logged in here, so this also shows that the cookies are cleared without being
    // looked at.
    EXPECT_EQ(SetCookies(w), (std::vector<std::string>{kClearAccess, kClearRefresh}));
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, LogoutTest,
                         ::testing::Values(LogoutCase{"Post", "POST", 200},
                                           LogoutCase{"Get", "GET", 405},
                                           LogoutCase{"LowerCasePost", "post", 405},
                                           LogoutCase{"Delete", "DELETE", 405}),
                         testing_support::CaseName());

// Tests call LogIn first when they need tokens; the helpers that read refresh_ depend on it.
class RefreshTest : public APIFixture {
 protected:
  // Logs in once and keeps the refresh token.
  void LogIn() {
    httpserver::Response w = LoginAdmin({{"User-Agent", "Firefox/1"}});
    // A fatal failure only leaves this helper, not the test that called it. Callers therefore wrap
    // the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(w.status(), 200);
    const std::vector<std::string> cookies = SetCookies(w);
    ASSERT_EQ(cookies.size(), 2U);
    access_ = CookieValue(cookies[0]);
    refresh_ = CookieValue(cookies[1]);
  }

  httpserver::Response Refresh(const std::string& method, const std::string& cookie) {
    std::vector<httpserver::Field> headers;
    // An empty string sends no Cookie header at all, which differs from sending a cookie with an
    // empty value.
    if (!cookie.empty()) headers.push_back({"Cookie", cookie});
    return Serve(MakeRequest(method, "/api/v1/RefreshLogin", headers));
  }

  // A refresh token with the given claims, signed with the key of the login's device.
  std::string SignedWithDeviceKey(const jws::Claims& claims) {
    // The login's own refresh token tells which device to look up, so LogIn must have succeeded
    // before.
    std::optional<jws::Claims> verified = auth_->ValidateJWTRefreshToken(refresh_);
    EXPECT_TRUE(verified.has_value());
    std::optional<jws::Claims::Value> did = verified->Get("did");
    EXPECT_TRUE(did.has_value());
    models::Device query;
    query.UUID = *uuid::Parse(std::get<boost::json::value>(*did).get_string());
    result::Result<models::Device> device = db_->Device(query);
    EXPECT_THAT(device, IsOk());
    result::Result<std::string> payload = jws::EncodePayload(claims);
    EXPECT_THAT(payload, IsOk());
    // Signing with the device's stored RefreshKey makes the signature valid, so a refusal must
    // come from the claims and not from the signature.
    result::Result<std::string> token = jws::Sign(*payload, device->RefreshKey);
    EXPECT_THAT(token, IsOk());
    return *token;
  }

  // Reads the device from the refresh token of the last LogIn.
  std::string DeviceUUID() {
    std::optional<jws::Claims> verified = auth_->ValidateJWTRefreshToken(refresh_);
    return std::string(std::get<boost::json::value>(*verified->Get("did")).get_string());
  }

  std::string access_;
  std::string refresh_;
};

TEST_F(RefreshTest, RouteRunsOffTheIoThreadsBesideTheLoginWork) {
  httpserver::Response w;
  const httpserver::Route* route =
      api_->Router->Resolve(MakeRequest("POST", "/api/v1/RefreshLogin"), w);
  ASSERT_NE(route, nullptr);
  // It reads the database, so it may wait; it must not queue behind the logins' bcrypt work.
  EXPECT_TRUE(route->options.may_wait);
  EXPECT_TRUE(route->options.inline_first);
  EXPECT_FALSE(route->options.may_block);
}

// Inline, on an I/O thread, the refresh answers when the device reads at once and otherwise asks
// to run again where it may wait, having written and logged nothing.
TEST_F(RefreshTest, InlineRunAnswersOrAsksToRunWhereItMayWaitWhenTheDatabaseIsLocked) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  httpserver::Request inline_request =
      MakeRequest("POST", "/api/v1/RefreshLogin", {{"Cookie", "RefreshToken=" + refresh_}});
  // This is how a request looks on an I/O thread. The same request is sent twice below, before and
  // during the lock, so the lock is the only difference.
  inline_request.set_may_wait(false);

  httpserver::Response answered = Serve(inline_request);
  EXPECT_FALSE(answered.run_again());
  EXPECT_EQ(answered.status(), 200);
  EXPECT_EQ(answered.body(), "{\"success\":\"Refresh success.\"}\n");
  // Only the access cookie is renewed; the refresh cookie is not sent again.
  EXPECT_EQ(SetCookies(answered).size(), 1U);

  // Opens the same file through a separate Database object. The name must match the DBName set in
  // the fixture, or the lock would be taken on another file.
  std::shared_ptr<sqlite::Database> holder = sqlite::Database::Open((dir_ / "pixvale.db").string());
  result::Result<sql::Lease> lease = holder->Acquire();
  ASSERT_TRUE(lease.has_value());
  // The open exclusive transaction keeps the API from reading the device at once, so the handler
  // has to give up its inline run.
  ASSERT_TRUE(lease->Exec("BEGIN EXCLUSIVE", {}, std::source_location::current()));
  {
    log::CaptureForTest logs;
    httpserver::Response deferred = Serve(inline_request);
    EXPECT_TRUE(deferred.run_again());
    // The deferred reply must be untouched, without a header or cleared cookie, because the
    // request is going to be answered by another run.
    EXPECT_TRUE(deferred.fields().empty());
    EXPECT_EQ(deferred.body(), "");
    EXPECT_TRUE(logs.Messages(log::Level::kWarning).empty());
    EXPECT_TRUE(logs.Messages(log::Level::kError).empty());
  }
  // The lock has to go before the rerun, which is allowed to wait and would otherwise be held up
  // by it.
  ASSERT_TRUE(lease->Exec("ROLLBACK", {}, std::source_location::current()));

  httpserver::Request waiting_request = inline_request;
  waiting_request.set_may_wait(true);
  // The token from before the lock is still accepted, which shows that the deferred run did not
  // use it up or change anything.
  httpserver::Response rerun = Serve(waiting_request);
  EXPECT_FALSE(rerun.run_again());
  EXPECT_EQ(rerun.status(), 200);
  EXPECT_EQ(SetCookies(rerun).size(), 1U);
}

TEST_F(RefreshTest, MissingCookieIsABare401WithAWarning) {
  log::CaptureForTest logs;
  // A Cookie header is sent, but with the other cookie's name, so it is the lookup by name that
  // fails.
  httpserver::Response w = Refresh("POST", "AccessToken=whatever");
  EXPECT_EQ(w.status(), 401);
  EXPECT_EQ(w.body(), "");
  // No header means no Content-Type and no clearing cookies either, unlike the reply to a token
  // that is refused.
  EXPECT_TRUE(w.fields().empty());
  EXPECT_EQ(logs.Messages(log::Level::kWarning),
            std::vector<std::string>{"[middleware] Cookie not found"});
}

TEST_F(RefreshTest, RefusedTokenClearsBothCookies) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  // Three kinds of bad token: an empty value, text that is no token, and a genuine token of the
  // wrong kind. The access token must not pass as a refresh token although it comes from the same
  // login.
  for (const std::string& token : {std::string(""), std::string("junk"), access_}) {
    SCOPED_TRACE(token);
    httpserver::Response w = Refresh("POST", "RefreshToken=" + token);
    EXPECT_EQ(w.status(), 401);
    EXPECT_EQ(w.body(), "{\"error\":\"Invalid credentials.\"}\n");
    EXPECT_EQ(SetCookies(w), (std::vector<std::string>{kClearAccess, kClearRefresh}));
  }
}

TEST_F(RefreshTest, ValidTokenRenewsTheAccessTokenWithAnyMethodAndAgain) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  // The handler does not check the method, so even lower-case "get" works. The refresh token is
  // not used up either: the same one serves all five rounds.
  for (const char* method : {"GET", "POST", "DELETE", "get", "GET"}) {
    SCOPED_TRACE(method);
    // A later second gives a token that differs from the login's.
    now_ += std::chrono::seconds(1);
    httpserver::Response w = Refresh(method, "RefreshToken=" + refresh_);
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body(), "{\"success\":\"Refresh success.\"}\n");
    const std::vector<std::string> cookies = SetCookies(w);
    // A second cookie here would mean that the refresh token had been replaced or cleared.
    ASSERT_EQ(cookies.size(), 1U);
    const std::string token = CookieValue(cookies[0]);
    EXPECT_EQ(cookies[0], "AccessToken=" + token + "; HttpOnly");
    EXPECT_NE(token, access_);

    std::optional<jws::Claims> renewed = auth_->ValidateJWTAccessToken(token);
    // The login's access token is checked again in each round, so renewing must not invalidate the
    // earlier one.
    std::optional<jws::Claims> original = auth_->ValidateJWTAccessToken(access_);
    ASSERT_TRUE(renewed.has_value());
    ASSERT_TRUE(original.has_value());
    EXPECT_EQ(renewed->Get("sub"), original->Get("sub"));
    EXPECT_EQ(renewed->Get("did"), original->Get("did"));
  }
}

TEST_F(RefreshTest, ClaimsWithoutUUIDsAreRefusedWithoutClearing) {
  ASSERT_NO_FATAL_FAILURE(LogIn());
  const std::string did = DeviceUUID();
  const std::string sub = Admin().UUID.String();
  // Drops the clock's finer ticks, so the claim is set in whole seconds.
  const auto iat = std::chrono::floor<std::chrono::seconds>(now_);

  // An absent value leaves the claim out, while "admin" puts in one that is present but no UUID.
  // The handler must refuse both in the same way.
  struct Case {
    const char* name;
    std::optional<boost::json::value> did;
    std::optional<std::string> sub;
  };
  const Case cases[] = {
      {"NoSub", boost::json::value(did), std::nullopt},
      {"SubNoUUID", boost::json::value(did), "admin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jws::Claims claims;
    if (c.did) claims.Set("did", *c.did);
    if (c.sub) claims.Set("sub", *c.sub);
    claims.Set("iat", iat);
    httpserver::Response w = Refresh("POST", "RefreshToken=" + SignedWithDeviceKey(claims));
    EXPECT_EQ(w.status(), 401);
    EXPECT_EQ(w.body(), "{\"error\":\"Invalid credentials.\"}\n");
    // This is what sets the case apart from a refused token: status and body are the same, but the
    // cookies stay.
    EXPECT_TRUE(SetCookies(w).empty());
  }

  // The same construction with both claims passes, so the refusals above are the claims'.
  jws::Claims claims;
  claims.Set("did", boost::json::value(did));
  claims.Set("sub", sub);
  claims.Set("iat", iat);
  // A 200 here proves that key, signature and time are right.
  EXPECT_EQ(Refresh("POST", "RefreshToken=" + SignedWithDeviceKey(claims)).status(), 200);
}

TEST_F(RefreshTest, TokenThatCannotBeIssuedRefusesTheRefresh) {
  // The login goes through the ordinary API; only the refresh below is sent to the second one.
  ASSERT_NO_FATAL_FAILURE(LogIn());
  std::shared_ptr<API> unsigned_api = MakeAPIWithSecret("");
  log::CaptureForTest logs;
  // The refresh token is signed with the device's key from the shared database and not with the
  // server secret, so it is still accepted here and the failure comes only when the new access
  // token is issued.
  httpserver::Response w =
      Serve(*unsigned_api,
            MakeRequest("POST", "/api/v1/RefreshLogin", {{"Cookie", "RefreshToken=" + refresh_}}));
  EXPECT_EQ(w.status(), 401);
  EXPECT_EQ(w.body(), "{\"error\":\"Invalid credentials.\"}\n");
  // The cookies are not cleared, since the fault is not in the client's token and the refresh can
  // be tried again.
  EXPECT_TRUE(SetCookies(w).empty());
  const std::vector<std::string> errors = logs.Messages(log::Level::kError);
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_TRUE(errors[0].starts_with("[api] refreshLoginHandler - Failed to issue token: "))
      << errors[0];
}

}  // namespace
}  // namespace pixvale::api
