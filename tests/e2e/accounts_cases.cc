// The account and device story on a database engine: login, refresh, device identification and
// revocation, the same on every engine.
#include <algorithm>
#include <cctype>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/accounts.h"
#include "tests/e2e/api_forms.h"

namespace pixvale::e2e {

// GoogleTest finds these overloads through the namespace of the argument and prints a parameter by
// its case name instead of dumping its bytes.
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const RefreshTimesCase& c, std::ostream* os) { *os << c.name; }

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::regex kUuid(kUuidPattern);

// ---- login and the tokens it issues ----

TEST_P(LoginDeviceTest, IssuesCookiesWithVerifiableTokens) {
  const DeviceCase& c = Param();
  // The two clock readings bracket the login, so the iat claim can be checked as a range rather
  // than against one exact second.
  int64_t before = NowSeconds();
  auto reply = PostLogin("admin", kAdminPassword, c.headers);
  int64_t after = NowSeconds();
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, 200, "{\"success\":\"Login success.\"}\n");

  auto cookies = reply->GetAll("Set-Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  // The signature part must have exactly 43 characters, which is what 32 bytes take in unpadded
  // base64url (256 bits / 6, rounded up). Because regex_match covers the whole cookie, an extra
  // attribute after HttpOnly would fail as well.
  std::regex access_form(
      "AccessToken=([A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]{43}); HttpOnly");
  std::regex refresh_form(
      "RefreshToken=([A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]{43}); HttpOnly");
  // Match results keep iterators into the matched string, so cookies must stay alive and unchanged
  // until the last group has been read.
  std::smatch am;
  std::smatch rm;
  ASSERT_TRUE(std::regex_match(cookies[0], am, access_form)) << cookies[0];
  ASSERT_TRUE(std::regex_match(cookies[1], rm, refresh_form)) << cookies[1];

  auto devices = Rows("SELECT uuid, name, type, refresh_key FROM devices");
  // With exactly one row in the table, that row must be the device this login registered, and the
  // claims below can be compared with it.
  ASSERT_EQ(devices.size(), 1u);
  std::string device_uuid = devices[0][0].value_or("");
  EXPECT_EQ(devices[0][1], c.device_name);
  EXPECT_EQ(devices[0][2], c.type);
  std::string refresh_key = devices[0][3].value_or("");
  EXPECT_TRUE(std::regex_match(refresh_key, kUuid)) << refresh_key;

  auto access = SplitToken(am[1]);
  ASSERT_TRUE(access.has_value());
  EXPECT_EQ(access->header, kHeaderSegment);
  // Both tokens are tried against both keys. The access token must verify with kSecret alone and
  // the refresh token with the device's stored key alone, so one kind cannot pass for the other.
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
  // The lifetime of the refresh token depends on the device: one day (86400 seconds) for most
  // cases in the table, and no exp claim at all for the iOS and Android ones.
  if (c.refresh_expires) {
    EXPECT_EQ(rc->exp, rc->iat + 86400);
  } else {
    EXPECT_EQ(rc->exp, std::nullopt);
  }

  auto entries = server_->LogEntries();
  EXPECT_EQ(CountEntries(entries, "info", "[auth] Authenticating user: admin"), 1u);
  EXPECT_EQ(CountEntries(entries, "info", "[auth] Authentication successfull: admin"), 1u);
  EXPECT_EQ(CountEntries(entries, "info", "[db] Creating device: " + c.device_name), 1u);
  EXPECT_EQ(server_->Stderr().find(kAdminPassword), std::string::npos);
}

TEST_P(CredentialRefusalTest, RefusesWithoutCookiesOrDevice) {
  const CredentialCase& c = Param();
  auto reply = PostLogin(c.user, c.password, {});
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, 401, kInvalidCredentials);
  EXPECT_TRUE(reply->GetAll("Set-Cookie").empty());
  EXPECT_EQ(DeviceCount(), 0u);
  // The reply is the same for every case, so a client cannot tell an unknown user from a wrong
  // password; the logged warning is what separates them.
  EXPECT_EQ(CountEntries(server_->LogEntries(), "warning", c.warning), 1u) << server_->Stderr();
}

TEST_P(AccountsTest, AdminLogsInByEmailAddress) {
  ASSERT_EQ(Stop(*server_), Exited(0));
  // The address is changed between stopping one server and starting the next, so the login below
  // is answered by a server that started with the new address already stored.
  ASSERT_TRUE(store_->Exec("UPDATE users SET email='admin@example.org' WHERE username='admin'"));
  server_ = Start();
  ASSERT_NE(server_, nullptr);
  auto reply = PostLogin("admin@example.org", kAdminPassword, {});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->GetAll("Set-Cookie").size(), 2u);
  auto entries = server_->LogEntries();
  // The request carried the e-mail address, yet the log must show the stored user name.
  EXPECT_EQ(CountEntries(entries, "info", "[auth] Authenticating user: admin"), 1u);
  EXPECT_EQ(CountEntries(entries, "info", "[auth] Authentication successfull: admin"), 1u);
  // After the exit nothing more can be written, so the output examined below is complete.
  EXPECT_EQ(Stop(*server_), Exited(0));
  // The user-name look-up that found nothing is traced on standard output.
  EXPECT_NE(server_->Stdout().find("record not found"), std::string::npos) << server_->Stdout();
}

// ---- refresh ----

TEST_P(AccountsTest, RefreshTokenBuysNewAccessTokensRepeatedly) {
  auto session = LoginAdmin({{"User-Agent", "Chrome/1"}});
  ASSERT_TRUE(session.has_value());
  auto original = AccessClaims(session->access);
  ASSERT_TRUE(original.has_value());
  // The same refresh token is sent in both rounds: using it must not consume it, and both methods
  // must be accepted.
  for (const char* method : {"POST", "GET"}) {
    auto reply = Exchange(port_, Request(method, "/api/v1/RefreshLogin",
                                         {{"Cookie", "RefreshToken=" + session->refresh}}));
    ASSERT_TRUE(reply.has_value());
    ExpectEnvelope(*reply, 200, "{\"success\":\"Refresh success.\"}\n");
    auto cookies = reply->GetAll("Set-Cookie");
    // A refresh sets the access cookie alone; the refresh token is not issued again.
    ASSERT_EQ(cookies.size(), 1u);
    std::string token = CookieValue(cookies[0], "AccessToken");
    // The renewed token is as sensitive as the first one and is kept from scripts too.
    EXPECT_EQ(cookies[0], "AccessToken=" + token + "; HttpOnly");
    auto parts = SplitToken(token);
    ASSERT_TRUE(parts.has_value()) << token;
    EXPECT_TRUE(SignedWith(*parts, kSecret));
    auto claims = ParseAccessPayload(parts->payload);
    ASSERT_TRUE(claims.has_value()) << parts->payload;
    // The renewed token stays bound to the same device and account, while its two hours count from
    // its own iat.
    EXPECT_EQ(claims->did, original->did);
    EXPECT_EQ(claims->sub, original->sub);
    EXPECT_EQ(claims->exp, claims->iat + 7200);

    // A correct signature does not yet show that the server accepts the token, so it is also used
    // for a request.
    auto info =
        Exchange(port_, Request("GET", "/api/v1/Info", {{"Cookie", "AccessToken=" + token}}));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->status, 200);
  }
}

TEST_P(AccountsTest, RefusedRefreshTokenClearsBothCookies) {
  auto session = LoginAdmin();
  ASSERT_TRUE(session.has_value());
  std::string tampered = session->refresh;
  // Changes the first character of the signature, with the conditional making sure that it
  // differs: 'Q' becomes 'A', but 'A' becomes 'B'. The first character carries six significant
  // bits. The last of 43 carries only four, so a change there might decode to the same bytes.
  char& s = tampered[tampered.rfind('.') + 1];
  s = s == 'A' ? 'B' : 'A';
  // The three values fail for different reasons: a genuine token signed with kSecret instead of
  // the device's key, a refresh token with an altered signature, and a text that merely has three
  // parts.
  for (const std::string& value : {session->access, tampered, std::string("x.y.z")}) {
    SCOPED_TRACE(value);
    ExpectRefreshRefused(Refresh(value));
  }
}

TEST_P(RefreshTimesTest, StoredKeyAndTimesDecide) {
  const RefreshTimesCase& c = Param();
  auto session = LoginAdmin();
  ASSERT_TRUE(session.has_value());
  auto claims = AccessClaims(session->access);
  ASSERT_TRUE(claims.has_value());
  // Signing with the key the server stored for this device leaves the times as the deciding
  // difference between the cases.
  auto keys = Rows("SELECT refresh_key FROM devices WHERE uuid='" + claims->did + "'");
  ASSERT_EQ(keys.size(), 1u);
  // One clock reading serves both claims, so the distance between iat and exp is exactly what the
  // case states.
  const int64_t now = NowSeconds();
  const std::string token = SignToken("{\"aud\":[\"pixvale\"],\"did\":\"" + claims->did +
                                          "\",\"exp\":" + std::to_string(now + c.exp_offset) +
                                          ",\"iat\":" + std::to_string(now + c.iat_offset) +
                                          ",\"sub\":\"" + claims->sub + "\"}",
                                      keys[0][0].value_or(""));
  auto reply = Refresh(token);
  ASSERT_TRUE(reply.has_value());
  if (c.status == 200) {
    ExpectEnvelope(*reply, 200, "{\"success\":\"Refresh success.\"}\n");
    EXPECT_EQ(reply->GetAll("Set-Cookie").size(), 1u);
  } else {
    ExpectRefreshRefused(reply);
  }
  ASSERT_EQ(Stop(*server_), Exited(0));
  // Compares two booleans, so the message must be present when the case names a trace and absent
  // when it does not; the successful case thus also checks for silence.
  EXPECT_EQ(server_->Stdout().find("failed to parse payload:") != std::string::npos,
            !c.trace.empty())
      << server_->Stdout();
  if (!c.trace.empty()) {
    EXPECT_THAT(server_->Stdout(), HasSubstr(c.trace + "\n"));
  }
}

TEST_P(AccountsTest, RevokedDeviceIsRefusedWhileAnotherOfTheAccountRefreshes) {
  std::optional<Tokens> lost = LoginOk("admin", kAdminPassword, "ANDROID-PIXVALE/1");
  std::optional<Tokens> kept = LoginOk("admin", kAdminPassword);
  ASSERT_TRUE(lost && kept);
  const std::string lost_device = DeviceOf(lost->refresh);
  ASSERT_FALSE(lost_device.empty());

  AdminRun listed = Admin({"devices", "list"});
  ASSERT_EQ(listed.status, Exited(0)) << listed.err;
  std::vector<std::string> lines = SplitLines(listed.out);
  // One heading line and one line for each of the two devices.
  ASSERT_EQ(lines.size(), 3u) << listed.out;
  EXPECT_THAT(lines[0], StartsWith("UUID  "));
  EXPECT_THAT(listed.out, HasSubstr(lost_device + "  admin  Android  Android  "));
  EXPECT_THAT(listed.out, HasSubstr(DeviceOf(kept->refresh) + "  admin  Firefox  Firefox  "));

  AdminRun run = Admin({"devices", "revoke", lost_device});
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  // Revocation acts on refreshing. An access token runs on until its own exp, at most 7200 seconds
  // after issue, which is the 2 hours of this message.
  EXPECT_EQ(run.out,
            "Revoked 1 device. Access tokens already issued stay valid until they expire, within "
            "2 hours.\n");
  // Both tokens belong to the same account, so these two lines show that revocation by id reaches
  // one device and not the account.
  ExpectRefreshRefused(Refresh(lost->refresh));
  ExpectRefreshes(Refresh(kept->refresh));

  AdminRun all = Admin({"devices", "revoke", "--user", "admin"});
  ASSERT_EQ(all.status, Exited(0)) << all.err;
  // The count is 2 although one of the devices was already revoked above: revoking by user counts
  // that one again.
  EXPECT_THAT(all.out, StartsWith("Revoked 2 devices."));
  ExpectRefreshRefused(Refresh(kept->refresh));
}

// ---- device identification ----

TEST_P(AccountsTest, KnownDeviceUuidReusesTheStoredDevice) {
  // Registers an iOS device, whose refresh tokens have no exp. The later logins send a Chrome
  // agent, which would give a new device another type and an expiring token, so a reply without
  // exp shows that the stored device was used.
  auto first = LoginAdmin(
      {{"User-Agent", "ios-pixvale/1"}, {"X-Pixvale-Authorization", "deviceName=\"First Name\""}});
  ASSERT_TRUE(first.has_value());
  auto devices = Rows("SELECT uuid, name, type, refresh_key FROM devices");
  ASSERT_EQ(devices.size(), 1u);
  std::string uuid = devices[0][0].value_or("");
  std::string upper = uuid;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  // The id must be recognised in quotes, in upper case under a differently cased key, in braces,
  // and when an unparsable value for the same key comes before it.
  const std::vector<std::string> headers = {
      "deviceUUID=\"" + uuid + "\"",
      "DeviceUUID=\"" + upper + "\", deviceName=\"Second\"",
      "deviceuuid={" + uuid + "}",
      "deviceuuid=not-a-uuid, deviceuuid=" + uuid,
  };
  for (const auto& header : headers) {
    auto reply = PostLogin("admin", kAdminPassword,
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
  // Comparing all four columns with the first reading shows that no login added a row, changed the
  // key or applied the new deviceName "Second".
  EXPECT_EQ(Rows("SELECT uuid, name, type, refresh_key FROM devices"), devices);
}

TEST_P(AccountsTest, UnparsableDeviceUuidRegistersANewDevice) {
  // An id that cannot be parsed costs only a warning, and the login goes on as if none had been
  // sent. A well-formed id that matches no device is refused instead, as the next test shows.
  auto reply = PostLogin("admin", kAdminPassword,
                         {{"X-Pixvale-Authorization", "deviceUUID=\"not-a-uuid\""}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(DeviceCount(), 1u);
  EXPECT_EQ(CountEntries(server_->LogEntries(), "warning",
                         "[auth] deriveRequestedDevice - Unable to parse requested DeviceUUID: "
                         "not-a-uuid"),
            1u)
      << server_->Stderr();
}

TEST_P(AccountsTest, UnknownDeviceUuidIsRefused) {
  // The password is right and the id is well formed, so the refusal can only come from the device
  // look-up. It must not register a device under the requested id either.
  auto reply = PostLogin(
      "admin", kAdminPassword,
      {{"X-Pixvale-Authorization", "deviceUUID=\"6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab\""}});
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, 401, kDatabaseError);
  EXPECT_TRUE(reply->GetAll("Set-Cookie").empty());
  EXPECT_EQ(DeviceCount(), 0u);
  bool logged = false;
  for (const auto& e : server_->LogEntries()) {
    // Calling rfind with position 0 tests for a prefix, since it can match at index 0 only. The
    // text after the colon is left open.
    if (e.level == "error" &&
        e.msg.rfind("[api] loginHandler - Failed to upsert device: ", 0) == 0) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged) << server_->Stderr();
}

TEST_P(AccountsTest, DeviceOfAnotherAccountIsRefused) {
  // A second account with the administrator's password hash.
  ASSERT_TRUE(
      store_->Exec("INSERT INTO users (uuid, created_at, updated_at, deleted_at, email, username, "
                   "first_name, last_name, role, auth_type, password) SELECT "
                   "'1a2b3c4d-5e6f-4a0b-9c1d-2e3f4a5b6c7d', created_at, updated_at, NULL, "
                   "'bob@example.org', 'bob', '', '', '', 'Local', password FROM users "
                   "WHERE username='admin'"));
  auto bob = PostLogin("bob@example.org", kAdminPassword, {{"User-Agent", "Chrome/1"}});
  ASSERT_TRUE(bob.has_value());
  ASSERT_EQ(bob->status, 200) << bob->body;
  auto cookies = bob->GetAll("Set-Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  auto claims = AccessClaims(CookieValue(cookies[0], "AccessToken"));
  ASSERT_TRUE(claims.has_value());
  EXPECT_EQ(claims->sub, "1a2b3c4d-5e6f-4a0b-9c1d-2e3f4a5b6c7d");
  // The e-mail form was tried after the user name: the log names the stored user name.
  auto entries = server_->LogEntries();
  EXPECT_EQ(CountEntries(entries, "info", "[auth] Authenticating user: bob"), 1u);
  EXPECT_NE(server_->Stdout().find("record not found"), std::string::npos);

  // The device exists and the password is right; what is wrong is that the device belongs to bob.
  // The reply equals the one for an unknown id, so it does not reveal that the id is in use.
  auto reply = PostLogin("admin", kAdminPassword,
                         {{"X-Pixvale-Authorization", "deviceUUID=" + claims->did}});
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, 401, kDatabaseError);
  EXPECT_TRUE(reply->GetAll("Set-Cookie").empty());
  // The one row is bob's device; the refused login added none.
  EXPECT_EQ(DeviceCount(), 1u);
}

TEST_P(AccountsTest, ConcurrentLoginsRegisterOneDeviceEach) {
  constexpr int kClients = 8;
  // Sized before the threads start, so each thread writes its own element without a lock and the
  // vector never reallocates under them.
  std::vector<std::optional<Reply>> replies(kClients);
  {
    // The destructor of std::jthread joins, so leaving this block waits for all clients. The
    // replies may be read only after that.
    std::vector<std::jthread> clients;
    for (int i = 0; i < kClients; ++i) {
      // The index is captured by value because the loop goes on changing it while the threads run;
      // replies is shared by reference.
      clients.emplace_back([&, i] {
        replies[static_cast<size_t>(i)] =
            PostLogin("admin", kAdminPassword, {{"User-Agent", "Firefox/1"}});
      });
    }
  }
  std::set<std::string> dids;
  for (const auto& reply : replies) {
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->status, 200) << reply->body;
    auto cookies = reply->GetAll("Set-Cookie");
    ASSERT_EQ(cookies.size(), 2u);
    auto claims = AccessClaims(CookieValue(cookies[0], "AccessToken"));
    ASSERT_TRUE(claims.has_value());
    dids.insert(claims->did);
  }
  // All clients send the same headers and no device id, and each must still get a device of its
  // own: 8 logins, 8 distinct ids.
  EXPECT_EQ(dids.size(), static_cast<size_t>(kClients));
  auto devices = Rows("SELECT DISTINCT uuid, refresh_key FROM devices");
  EXPECT_EQ(devices.size(), static_cast<size_t>(kClients));
  // DISTINCT applies to the pair of id and key, so two devices sharing a key would still count as
  // two rows. The set of keys alone catches that.
  std::set<std::string> keys;
  for (const auto& row : devices) keys.insert(row[1].value_or(""));
  EXPECT_EQ(keys.size(), static_cast<size_t>(kClients));
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid for every suite instantiated from it.
const std::vector<DeviceCase>& DeviceCases() {
  // UsualBrowser expects Unknown although its agent contains Chrome/120: a known name later in the
  // string does not count. Letter case does not matter, as AndroidUpperCase shows. A deviceName
  // from the header is stored in lower case, "My Phone" as "my phone", and an empty one falls back
  // to the type.
  static const std::vector<DeviceCase> cases = {
      {"Chrome", {{"User-Agent", "Chrome/120.0"}}, "Chrome", "Chrome", true},
      {"Ios", {{"User-Agent", "ios-pixvale/2.1.0"}}, "iOS", "iOS", false},
      {"AndroidUpperCase", {{"User-Agent", "ANDROID-PIXVALE/1"}}, "Android", "Android", false},
      {"Firefox", {{"User-Agent", "Firefox/115"}}, "Firefox", "Firefox", true},
      {"Msie", {{"User-Agent", "MSIE 6.0"}}, "Internet Explorer", "Internet Explorer", true},
      {"UsualBrowser",
       {{"User-Agent", "Mozilla/5.0 (X11) Chrome/120"}},
       "Unknown",
       "Unknown",
       true},
      {"NoUserAgent", {}, "Unknown", "Unknown", true},
      {"NamedByHeader",
       {{"User-Agent", "Safari/17"}, {"X-Pixvale-Authorization", "deviceName=\"My Phone\""}},
       "Safari",
       "my phone",
       true},
      {"EmptyNameIsTheType",
       {{"User-Agent", "Edge/1"}, {"x-pixvale-authorization", "devicename="}},
       "Edge",
       "Edge",
       true},
  };
  return cases;
}

const std::vector<CredentialCase>& CredentialCases() {
  // NameCaseMatters sends the right password with a name that differs from the stored one only in
  // case. It expects the "not found" warning, so the look-up itself must tell the two names apart.
  static const std::vector<CredentialCase> cases = {
      {"WrongPassword", "admin", "wrong", "[auth] Authentication failed: admin"},
      {"UnknownUser", "nobody", "x", "[auth] User not found: nobody"},
      {"NameCaseMatters", "Admin", kAdminPassword, "[auth] User not found: Admin"},
  };
  return cases;
}

const std::vector<RefreshTimesCase>& RefreshTimesCases() {
  // Each case spans 86400 seconds, shifted against the current time. Expired runs from -90000 to
  // -3600 and so ended an hour ago; IssuedLater runs from 3600 to 90000 and starts an hour from
  // now. Fresh began a minute ago, which keeps its iat clear of the present second.
  static const std::vector<RefreshTimesCase> cases = {
      {"Fresh", -60, 86400 - 60, 200, ""},
      {"Expired", -90000, -3600, 401, "failed to parse payload:  exp not satisfied"},
      {"IssuedLater", 3600, 90000, 401, "failed to parse payload:  iat not satisfied"},
  };
  return cases;
}

}  // namespace pixvale::e2e
