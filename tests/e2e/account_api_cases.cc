// The account API on a database engine: the account, its devices, their renaming and logging
// out, and the password change, with the refusals of each route.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/account_api.h"
#include "tests/e2e/api_forms.h"

namespace pixvale::e2e {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kListedOrigin = "https://app.example.org";

// Adds to the engine's own settings instead of replacing them, so the database choice made by
// OnEngine stays in force.
Env AccountAPITest::BaseEnv() const {
  Env env = OnEngine::BaseEnv();
  env["ACCOUNT_API"] = "on";
  env["ACCOUNT_ORIGINS"] = kListedOrigin;
  return env;
}

// Builds a request that passes the JSON and login checks unless the caller spoils one part of it.
// The extra headers are appended, not substituted: passing a Content-Type here would send two of
// them, so tests of that header build their request directly.
std::optional<Reply> AccountAPITest::Call(std::string_view method, std::string_view path,
                                          const std::string& access,
                                          std::optional<std::string> body,
                                          const std::vector<Header>& extra) {
  std::vector<Header> headers;
  if (!access.empty()) headers.push_back({"Cookie", "AccessToken=" + access});
  if (method != "GET") headers.push_back({"Content-Type", "application/json"});
  headers.insert(headers.end(), extra.begin(), extra.end());
  // An empty object stands in for a missing body, so a route that needs no fields can be called
  // without one.
  if (!body && method != "GET") body = "{}";
  return Exchange(port_, e2e::Request(method, path, headers, body));
}

// A failed login is recorded with EXPECT, because ASSERT cannot be used in a function that returns
// a value. The test then goes on with default tokens, and later failures in it may only follow
// from this one.
Tokens AccountAPITest::Device(std::string_view user_agent) {
  std::optional<Tokens> tokens = LoginAdmin({{"User-Agent", std::string(user_agent)}});
  EXPECT_TRUE(tokens.has_value());
  return tokens.value_or(Tokens{});
}

namespace {

// Joins the parts without JSON escaping, so a message must contain no quotes or backslashes. The
// closing newline is part of the expected body: Envelope("error", "No") gives {"error":"No"} and a
// line end.
std::string Envelope(std::string_view member, std::string_view message) {
  return "{\"" + std::string(member) + "\":\"" + std::string(message) + "\"}\n";
}

TEST_P(AccountAPITest, ShowsTheAccountAndItsDevicesNewestFirst) {
  Tokens firefox = Device("Firefox/115");
  Tokens chrome = Device("Chrome/120");

  auto account = Call("GET", "/api/v1/Account", chrome.access);
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->status, 200);
  EXPECT_EQ(account->Get("Content-Type"), kJsonType);
  EXPECT_EQ(account->Get("Cache-Control"), "no-store");
  EXPECT_THAT(account->body, HasSubstr("\"username\":\"admin\""));
  EXPECT_THAT(account->body, HasSubstr("\"auth_type\":\"Local\""));
  EXPECT_THAT(account->body, HasSubstr("\"UUID\":\"" + AdminUuid() + "\""));
  EXPECT_THAT(account->body, HasSubstr("\"device\":\"" + DeviceOf(chrome.access) + "\""));
  EXPECT_THAT(account->body, HasSubstr("\"CreatedAt\":\""));

  auto devices = Call("GET", "/api/v1/Account/Devices", chrome.access);
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(devices->status, 200);
  // The list's order is read from the text: the device id found at the smaller offset is listed
  // first. Both searches must succeed before the offsets are compared, since npos would make the
  // comparison meaningless.
  const std::size_t newest = devices->body.find(DeviceOf(chrome.access));
  const std::size_t older = devices->body.find(DeviceOf(firefox.access));
  ASSERT_NE(newest, std::string::npos) << devices->body;
  ASSERT_NE(older, std::string::npos) << devices->body;
  EXPECT_LT(newest, older);
  EXPECT_THAT(devices->body, HasSubstr("\"name\":\"Chrome\",\"type\":\"Chrome\""));
  EXPECT_THAT(devices->body, HasSubstr("\"name\":\"Firefox\",\"type\":\"Firefox\""));
  // Only the caller's own device is the current one.
  EXPECT_THAT(devices->body, HasSubstr(DeviceOf(chrome.access) + "\",\"name\""));
  // Equal first and last positions mean the flag occurs at most once. They are also equal when it
  // is missing, as both are npos, but then the comparison below fails because npos is the largest
  // value.
  EXPECT_EQ(devices->body.find("\"current\":true"), devices->body.rfind("\"current\":true"));
  const std::size_t current = devices->body.find("\"current\":true");
  EXPECT_LT(current, older);
}

TEST_P(AccountAPITest, RenamesADeviceOfTheAccount) {
  Tokens phone = Device("Firefox/115");
  Tokens laptop = Device("Chrome/120");
  const std::string path = "/api/v1/Account/Devices/" + DeviceOf(phone.access);

  // The laptop renames the phone, so a device need not be the caller's own to be renamed. The
  // outer spaces are trimmed before storing, while the inner space and the apostrophe must reach
  // the database unchanged.
  auto renamed = Call("PATCH", path, laptop.access, R"({"name":"  Anna's phone "})");
  ASSERT_TRUE(renamed.has_value());
  ExpectEnvelope(*renamed, 200, Envelope("success", "Device renamed."));
  EXPECT_EQ(Rows("SELECT name FROM devices WHERE uuid = '" + DeviceOf(phone.access) + "'"),
            std::vector<Database::Row>{{"Anna's phone"}});

  // In order: an empty name, a control character written as a JSON escape, a number in place of
  // text, a body that is not JSON, and JSON that is not an object.
  for (const char* bad :
       {R"({"name":""})", R"({"name":"a\u0007b"})", R"({"name":5})", "name=x", R"(["name"])"}) {
    auto refused = Call("PATCH", path, laptop.access, bad);
    ASSERT_TRUE(refused.has_value());
    ExpectEnvelope(*refused, 400, Envelope("error", "Invalid parameters."));
  }
  auto too_long =
      Call("PATCH", path, laptop.access, "{\"name\":\"" + std::string(101, 'n') + "\"}");
  ASSERT_TRUE(too_long.has_value());
  EXPECT_EQ(too_long->status, 400);
  // Reading the row again shows that none of the refused requests changed the name.
  EXPECT_EQ(Rows("SELECT name FROM devices WHERE uuid = '" + DeviceOf(phone.access) + "'"),
            std::vector<Database::Row>{{"Anna's phone"}});
}

TEST_P(AccountAPITest, LoggingOutADeviceEndsItsRefreshTokenOnly) {
  Tokens phone = Device("Firefox/115");
  Tokens laptop = Device("Chrome/120");

  auto out = Call("DELETE", "/api/v1/Account/Devices/" + DeviceOf(phone.access), laptop.access);
  ASSERT_TRUE(out.has_value());
  ExpectEnvelope(*out, 200, Envelope("success", "Device logged out."));
  // The caller stays signed in when it logs out another device, so its own cookies must not be
  // cleared.
  EXPECT_TRUE(out->GetAll("Set-Cookie").empty());
  ExpectRefreshRefused(Refresh(phone.refresh));
  ExpectRefreshes(Refresh(laptop.refresh));
  auto devices = Call("GET", "/api/v1/Account/Devices", laptop.access);
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(devices->body.find(DeviceOf(phone.access)), std::string::npos) << devices->body;
  // Gone is gone: a second logout finds nothing.
  auto again = Call("DELETE", "/api/v1/Account/Devices/" + DeviceOf(phone.access), laptop.access);
  ASSERT_TRUE(again.has_value());
  ExpectEnvelope(*again, 404, Envelope("error", "Device not found."));

  // The current device: a sign-out, whose cookies are cleared where the login set them.
  auto self = Call("DELETE", "/api/v1/Account/Devices/" + DeviceOf(laptop.access), laptop.access);
  ASSERT_TRUE(self.has_value());
  ExpectEnvelope(*self, 200, Envelope("success", "Device logged out."));
  EXPECT_THAT(self->GetAll("Set-Cookie"),
              ElementsAre("AccessToken=; Path=/api/v1; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                          "RefreshToken=; Path=/api/v1; Expires=Thu, 01 Jan 1970 00:00:00 GMT"));
  // This token still refreshed earlier in the test, so the refusal now comes from the logout and
  // not from the token having been used once.
  ExpectRefreshRefused(Refresh(laptop.refresh));
}

// Two other devices are registered, so that a logout reaching just one of them would be noticed.
TEST_P(AccountAPITest, LogsOutEveryOtherDevice) {
  Tokens one = Device("Firefox/115");
  Tokens two = Device("Safari/17");
  Tokens self = Device("Chrome/120");
  auto out = Call("POST", "/api/v1/Account/LogoutOthers", self.access);
  ASSERT_TRUE(out.has_value());
  ExpectEnvelope(*out, 200, Envelope("success", "Other devices logged out."));
  ExpectRefreshRefused(Refresh(one.refresh));
  ExpectRefreshRefused(Refresh(two.refresh));
  ExpectRefreshes(Refresh(self.refresh));
  auto devices = Call("GET", "/api/v1/Account/Devices", self.access);
  ASSERT_TRUE(devices.has_value());
  // No entry marked as not current, together with the caller's id being present, shows that the
  // list was reduced to this device and not emptied.
  EXPECT_EQ(devices->body.find("\"current\":false"), std::string::npos) << devices->body;
  EXPECT_NE(devices->body.find(DeviceOf(self.access)), std::string::npos) << devices->body;
}

TEST_P(AccountAPITest, ChangesThePasswordAndLogsOutTheOtherDevices) {
  Tokens other = Device("Firefox/115");
  Tokens self = Device("Chrome/120");
  auto wrong = Call("POST", "/api/v1/Account/Password", self.access,
                    R"({"current":"not it","new":"new secret"})");
  ASSERT_TRUE(wrong.has_value());
  ExpectEnvelope(*wrong, 403, Envelope("error", "The current password is wrong."));
  // The new password is empty, holds a NUL, is 73 bytes long (bcrypt takes 72) or is absent. The
  // current password is wrong in each body too, so a 400 in place of 403 shows that the form is
  // checked before the password.
  const std::vector<std::string> bad_bodies = {
      R"({"current":"x","new":""})", R"({"current":"x","new":"a\u0000b"})",
      "{\"current\":\"x\",\"new\":\"" + std::string(73, 'p') + "\"}", R"({"current":"x"})"};
  for (const std::string& bad : bad_bodies) {
    auto refused = Call("POST", "/api/v1/Account/Password", self.access, bad);
    ASSERT_TRUE(refused.has_value());
    ExpectEnvelope(*refused, 400, Envelope("error", "Invalid parameters."));
  }
  // Neither the wrong password nor the malformed bodies may log out the other device. This also
  // shows that its token works until the change below.
  ExpectRefreshes(Refresh(other.refresh));

  auto changed =
      Call("POST", "/api/v1/Account/Password", self.access,
           "{\"current\":\"" + std::string(kAdminPassword) + "\",\"new\":\"new secret\"}");
  ASSERT_TRUE(changed.has_value());
  ExpectEnvelope(*changed, 200, Envelope("success", "Password changed."));
  ExpectRefreshRefused(Refresh(other.refresh));
  // The device that changed the password keeps its session, unlike the others.
  ExpectRefreshes(Refresh(self.refresh));
  auto old_login = PostLogin("admin", kAdminPassword, {});
  ASSERT_TRUE(old_login.has_value());
  EXPECT_EQ(old_login->status, 401);
  auto new_login = PostLogin("admin", "new secret", {});
  ASSERT_TRUE(new_login.has_value());
  EXPECT_EQ(new_login->status, 200);
}

TEST_P(AccountAPITest, PasswordsKeptElsewhereAreNotChangedHere) {
  Tokens self = Device("Chrome/120");
  for (const char* type : {"LDAP", "OIDC"}) {
    // The type is changed in the database after the login, so the server has to look at the stored
    // account and not at what held when the token was issued. The statement has no WHERE and
    // applies to all users.
    ASSERT_TRUE(store_->Exec(std::string("UPDATE users SET auth_type = '") + type + "'"));
    // The current password is the right one, which leaves the account's type as the reason for the
    // refusal.
    auto refused = Call("POST", "/api/v1/Account/Password", self.access,
                        "{\"current\":\"" + std::string(kAdminPassword) + "\",\"new\":\"x\"}");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 409) << type;
    EXPECT_THAT(refused->body, HasSubstr("change it there")) << type;
  }
}

TEST_P(AccountAPITest, RefusesWhatItMustRefuse) {
  Tokens self = Device("Chrome/120");
  const std::string mine = "/api/v1/Account/Devices/" + DeviceOf(self.access);
  // One served method and path, with a method that the same path does not serve. A device path
  // serves both PATCH and DELETE, so its two rows use PUT and POST as the wrong ones.
  struct Route {
    const char* method;
    std::string path;
    const char* wrong_method;
  };
  const std::vector<Route> routes = {{"GET", "/api/v1/Account", "POST"},
                                     {"GET", "/api/v1/Account/Devices", "DELETE"},
                                     {"PATCH", mine, "PUT"},
                                     {"DELETE", mine, "POST"},
                                     {"POST", "/api/v1/Account/LogoutOthers", "GET"},
                                     {"POST", "/api/v1/Account/Password", "PATCH"}};
  for (const Route& route : routes) {
    SCOPED_TRACE(std::string(route.method) + " " + route.path);
    // With an empty token no cookie is sent, but the content type and body are still in order, so
    // the 401 is due to the missing login alone.
    auto anonymous = Call(route.method, route.path, "");
    ASSERT_TRUE(anonymous.has_value());
    EXPECT_EQ(anonymous->status, 401);
    EXPECT_EQ(anonymous->body, "");
    auto wrong = Call(route.wrong_method, route.path, self.access);
    ASSERT_TRUE(wrong.has_value());
    ExpectEnvelope(*wrong, 405, Envelope("error", "Method is not supported."));
    // The content type and origin refusals below are expected of the routes that change something,
    // so the reading routes stop here.
    if (std::string_view(route.method) == "GET") continue;
    // What a cross-site form or script could send.
    const std::string refusal = Envelope("error",
                                         "Refused: send application/json from this "
                                         "server's own origin.");
    // Sent without Call, which would add its own application/json header. The cookie is valid, so
    // only the content type can cause the refusal.
    auto form = Exchange(port_, e2e::Request(route.method, route.path,
                                             {{"Cookie", "AccessToken=" + self.access},
                                              {"Content-Type", "text/plain"}},
                                             "{}"));
    ASSERT_TRUE(form.has_value());
    ExpectEnvelope(*form, 403, refusal);
    // Leaving the content type out must be refused just like a wrong one.
    auto untyped = Exchange(port_, e2e::Request(route.method, route.path,
                                                {{"Cookie", "AccessToken=" + self.access}}, "{}"));
    ASSERT_TRUE(untyped.has_value());
    ExpectEnvelope(*untyped, 403, refusal);
    // Call supplies the right content type here, so the foreign origin is the only fault.
    auto foreign =
        Call(route.method, route.path, self.access, {}, {{"Origin", "https://evil.example"}});
    ASSERT_TRUE(foreign.has_value());
    ExpectEnvelope(*foreign, 403, refusal);
  }
  // The account's own origin and a listed one pass the check (and so reach the body check).
  for (const char* origin : {"http://127.0.0.1", kListedOrigin}) {
    // The empty object has no name, so a request that gets past the origin check ends with 400. A
    // refused origin would give 403 instead.
    auto allowed = Call("PATCH", mine, self.access, "{}", {{"Origin", origin}});
    ASSERT_TRUE(allowed.has_value());
    EXPECT_EQ(allowed->status, 400) << origin;
  }
  // The loop sent DELETE for this very device several times. A working refresh shows that the
  // refused requests had no effect.
  ExpectRefreshes(Refresh(self.refresh));
}

TEST_P(AccountAPITest, AnotherAccountsDeviceIsNotFound) {
  ASSERT_EQ(Admin({"users", "add", "bob"}, "bob password\n").status, Exited(0));
  std::optional<Tokens> bob = LoginTokens(PostLogin("bob", "bob password", {}), "bob");
  ASSERT_TRUE(bob.has_value());
  Tokens admin = Device("Chrome/120");
  const std::string bobs = "/api/v1/Account/Devices/" + DeviceOf(bob->access);
  for (const char* method : {"PATCH", "DELETE"}) {
    // Both methods get the same body, and the answer is the one for a device that does not exist,
    // so it does not tell the admin that the id belongs to someone else.
    auto hidden = Call(method, bobs, admin.access, R"({"name":"mine now"})");
    ASSERT_TRUE(hidden.has_value());
    ExpectEnvelope(*hidden, 404, Envelope("error", "Device not found."));
  }
  // A well-formed id that no device has, then text that is no UUID at all: both must give the same
  // 404, not a 400 for the second.
  for (const char* unknown : {"/api/v1/Account/Devices/00000000-0000-4000-8000-000000000000",
                              "/api/v1/Account/Devices/not-a-uuid"}) {
    auto missing = Call("DELETE", unknown, admin.access);
    ASSERT_TRUE(missing.has_value());
    ExpectEnvelope(*missing, 404, Envelope("error", "Device not found."));
  }
  // Bob's token still refreshes, so the DELETE above was not carried out behind its 404.
  ExpectRefreshes(Refresh(bob->refresh));
  auto listed = Call("GET", "/api/v1/Account/Devices", admin.access);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->body.find(DeviceOf(bob->access)), std::string::npos);
}

}  // namespace
}  // namespace pixvale::e2e
