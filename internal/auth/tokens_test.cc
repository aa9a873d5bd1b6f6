/*
 * Tests how access and refresh tokens are made and validated, under a clock set by hand. New
 * tokens are compared with the exact payload and with an HMAC from the test support, and
 * validation by its verdict and the lines it prints. Access tokens are signed with the configured
 * secret and refresh tokens with the key of their device, so several tests swap keys or edit
 * device rows to see a token refused.
 */
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "internal/auth/auth_test_support.h"
#include "pkg/jws/jws.h"
#include "pkg/log/capture.h"
#include "pkg/log/direct.h"
#include "pkg/result/result.h"
#include "pkg/uuid/uuid.h"
#include "tests/support/jws_oracle.h"
#include "tests/support/result_matchers.h"

namespace pixvale::auth {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;

using log::Level;
using result::Errc;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// Compared in its encoded form, so even a reordering of the header's fields would fail.
constexpr std::string_view kHeader = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";
// Some payloads below spell this number out as their iat, so the two must change together.
constexpr std::int64_t kT = 1700000000;

// Checks the fixed header, the exact payload text and the HMAC of `token` under `key`.
void ExpectToken(const std::string& token, const std::string& payload, const std::string& key) {
  const std::vector<std::string> parts = tests::SplitToken(token);
  ASSERT_EQ(parts.size(), 3U) << token;
  EXPECT_EQ(parts[0], kHeader);
  EXPECT_EQ(tests::Base64UrlDecode(parts[1]), payload);
  // An HMAC-SHA256 is 32 bytes, 256 bits; at 6 bits a character that takes 43 characters without
  // padding.
  EXPECT_EQ(parts[2].size(), 43U);
  // The signature covers the encoded header and payload joined by a dot, not their decoded text.
  EXPECT_EQ(tests::Base64UrlDecode(parts[2]), tests::HmacSha256(key, parts[0] + "." + parts[1]));
}

// The two spaces belong to the printed text, which is compared exactly.
std::string Line(const std::string& failure) {
  return "failed to parse payload:  " + failure + "\n";
}

class TokenTest : public AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    auto found = db_->User([] {
      models::User query;
      query.Username = "admin";
      return query;
    }());
    ASSERT_THAT(found, IsOk());
    user_ = *found;
  }

  // A fatal assertion cannot be used in a function that returns a value, so a failure is recorded
  // and an empty string returned.
  std::string MustCreateAccess(const models::Device& device) {
    auto token = auth_->CreateJWTAccessToken(user_, device);
    EXPECT_THAT(token, IsOk());
    return token ? *token : std::string();
  }
  std::string MustCreateRefresh(const models::Device& device) {
    auto token = auth_->CreateJWTRefreshToken(user_, device);
    EXPECT_THAT(token, IsOk());
    return token ? *token : std::string();
  }

  models::User user_;
};

TEST_F(TokenTest, AccessTokenFormClaimsAndLifetime) {
  models::Device device;  // only the UUIDs are read
  device.UUID = *uuid::NewRandom();
  models::User user;
  user.UUID = user_.UUID;
  // Late within the second kT, yet iat is expected to be kT: the time is cut to whole seconds, not
  // rounded.
  SetNow(kT, 999);
  auto token = auth_->CreateJWTAccessToken(user, device);
  ASSERT_THAT(token, IsOk());
  ExpectToken(*token,
              R"({"aud":["pixvale"],"did":")" + device.UUID.String() + R"(","exp":)" +
                  std::to_string(kT + 7200) + R"(,"iat":)" + std::to_string(kT) +
                  R"(,"role":"User","sub":")" + user.UUID.String() + R"("})",
              config_->JWTSecret);

  const log::DirectCaptureForTest out;
  SetNow(kT);
  auto claims = auth_->ValidateJWTAccessToken(*token);
  ASSERT_TRUE(claims.has_value());
  EXPECT_EQ(claims->GetString("did"), device.UUID.String());
  EXPECT_EQ(claims->GetString("sub"), user.UUID.String());
  EXPECT_EQ(claims->GetString("role"), "User");
  EXPECT_EQ(std::get<sys_seconds>(*claims->Get("iat")), sys_seconds(seconds(kT)));
  EXPECT_EQ(std::get<sys_seconds>(*claims->Get("exp")), sys_seconds(seconds(kT + 7200)));
  EXPECT_EQ(std::get<std::vector<std::string>>(*claims->Get("aud")),
            std::vector<std::string>{"pixvale"});

  // A token is valid from iat up to but not including exp: the last part of second 7199 passes,
  // 7200 fails, and so does the moment just before iat.
  SetNow(kT + 7199, 999);
  EXPECT_TRUE(auth_->ValidateJWTAccessToken(*token).has_value());
  EXPECT_TRUE(out.Texts().empty());

  SetNow(kT + 7200);
  EXPECT_FALSE(auth_->ValidateJWTAccessToken(*token).has_value());
  SetNow(kT - 1, 999);
  EXPECT_FALSE(auth_->ValidateJWTAccessToken(*token).has_value());
  EXPECT_EQ(out.Texts(),
            (std::vector<std::string>{Line("exp not satisfied"), Line("iat not satisfied")}));
}

struct RefreshCase {
  std::string type;
  // Whether the refresh token of such a device carries an exp.
  bool expires;
};

TEST_F(TokenTest, RefreshTokenLifetimeByDeviceType) {
  // The type is matched exactly: "iOS" and "Android" get a token without exp, while their
  // lower-case forms, like an empty type, get one that lasts 86400 s.
  const std::vector<RefreshCase> cases = {
      {"iOS", false}, {"Android", false}, {"Chrome", true}, {"Unknown", true},
      {"ios", true},  {"android", true},  {"", true},
  };
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE("type '" + c.type + "'");
    const models::Device device = AddDevice(user_, c.type);
    SetNow(kT, 250);
    const std::string token = MustCreateRefresh(device);
    const std::string exp = c.expires ? R"("exp":)" + std::to_string(kT + 86400) + "," : "";
    ExpectToken(token,
                R"({"aud":["pixvale"],"did":")" + device.UUID.String() + R"(",)" + exp +
                    R"("iat":)" + std::to_string(kT) + R"(,"sub":")" + user_.UUID.String() +
                    R"("})",
                device.RefreshKey);

    const log::DirectCaptureForTest out;
    SetNow(kT + 86399);
    auto claims = auth_->ValidateJWTRefreshToken(token);
    ASSERT_TRUE(claims.has_value());
    EXPECT_EQ(claims->GetString("did"), device.UUID.String());
    EXPECT_EQ(claims->GetString("sub"), user_.UUID.String());
    EXPECT_FALSE(claims->Get("role").has_value());

    // An expiring token fails here and again ten years on, printing a line each time; one without
    // exp passes both times.
    SetNow(kT + 86400);
    EXPECT_EQ(auth_->ValidateJWTRefreshToken(token).has_value(), !c.expires);
    SetNow(kT + 10LL * 365 * 86400);
    EXPECT_EQ(auth_->ValidateJWTRefreshToken(token).has_value(), !c.expires);
    const std::vector<std::string> expected =
        c.expires ? std::vector<std::string>{Line("exp not satisfied"), Line("exp not satisfied")}
                  : std::vector<std::string>{};
    EXPECT_EQ(out.Texts(), expected);
  }
}

TEST_F(TokenTest, EachTokenIsRefusedByTheOtherValidation) {
  const models::Device device = AddDevice(user_, "Chrome");
  SetNow(kT);
  const std::string access = MustCreateAccess(device);
  const std::string refresh = MustCreateRefresh(device);
  const log::DirectCaptureForTest out;
  // The access token names a real device in its did, so this validation gets as far as the
  // signature, which was made with the configured secret and not the device's key.
  EXPECT_FALSE(auth_->ValidateJWTRefreshToken(access).has_value());
  EXPECT_FALSE(auth_->ValidateJWTAccessToken(refresh).has_value());
  const std::vector<std::string> texts = out.Texts();
  ASSERT_EQ(texts.size(), 2U);
  for (const std::string& text : texts) {
    // Searching backwards from position 0 can match only there, which makes this a test of the
    // prefix.
    EXPECT_EQ(text.rfind("failed to parse payload:  ", 0), 0U) << text;
    EXPECT_NE(text.find("signature"), std::string::npos) << text;
    // The first newline is also the last character, so exactly one line was printed.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  }
}

TEST_F(TokenTest, RefreshRefusedWhenTheDeviceKeyNoLongerMatches) {
  const models::Device device = AddDevice(user_, "Chrome");
  const models::Device other = AddDevice(user_, "Chrome");
  SetNow(kT);
  const std::string token = MustCreateRefresh(device);
  // A token naming `device` but signed with the key of `other`.
  models::Device forged = device;
  forged.RefreshKey = other.RefreshKey;
  const std::string crossed = MustCreateRefresh(forged);
  const log::DirectCaptureForTest out;
  ASSERT_TRUE(auth_->ValidateJWTRefreshToken(token).has_value());
  EXPECT_FALSE(auth_->ValidateJWTRefreshToken(crossed).has_value());

  // Validation uses the key now in the device's row, so replacing it there ends the tokens signed
  // with the old one.
  RawExec("UPDATE devices SET refresh_key = '" + uuid::NewRandom()->String() + "' WHERE uuid = '" +
          device.UUID.String() + "'");
  EXPECT_FALSE(auth_->ValidateJWTRefreshToken(token).has_value());
  EXPECT_EQ(out.Texts(),
            (std::vector<std::string>{Line("signature mismatch"), Line("signature mismatch")}));
}

TEST_F(TokenTest, RefreshFailuresBeforeTheVerifiedReadingPrintNothing) {
  const models::Device device = AddDevice(user_, "Chrome");
  SetNow(kT);
  const std::string good = MustCreateRefresh(device);
  const std::vector<std::string> parts = tests::SplitToken(good);
  // Signs with the right key, so that these tokens are refused for their claims and not for their
  // signature.
  auto signed_with_device_key = [&device](const std::string& payload) {
    auto token = jws::Sign(payload, device.RefreshKey);
    EXPECT_THAT(token, IsOk());
    return token ? *token : std::string();
  };
  // From text that does not split or decode, through a did that is missing, not a string or not a
  // UUID, to devices that do not exist; the last names the real device but has an exp that is not
  // a number.
  const std::vector<std::string> cases = {
      "",
      "a.b",
      good + ".x",
      "!!." + parts[1] + "." + parts[2],
      parts[0] + ".!!." + parts[2],
      parts[0] + "." + parts[1] + ".!!",
      signed_with_device_key(R"({"sub":"someone"})"),
      signed_with_device_key(R"({"did":7})"),
      signed_with_device_key(R"({"did":["x"]})"),
      signed_with_device_key(R"({"did":"not a uuid"})"),
      signed_with_device_key(R"({"did":")" + uuid::NewRandom()->String() + R"("})"),
      signed_with_device_key(R"({"did":"00000000-0000-0000-0000-000000000000"})"),
      signed_with_device_key(R"({"did":")" + device.UUID.String() + R"(","exp":"soon"})"),
  };
  for (const std::string& token : cases) {
    const log::DirectCaptureForTest out;
    EXPECT_FALSE(auth_->ValidateJWTRefreshToken(token).has_value()) << token;
    EXPECT_TRUE(out.Texts().empty()) << token;
  }

  // Once the device is gone the same good token is refused silently as well.
  RawExec("UPDATE devices SET deleted_at = '2024-01-01T00:00:00Z' WHERE uuid = '" +
          device.UUID.String() + "'");
  // The row is still there and only marked as deleted; that alone ends the device's tokens.
  const log::DirectCaptureForTest out;
  EXPECT_FALSE(auth_->ValidateJWTRefreshToken(good).has_value());
  EXPECT_TRUE(out.Texts().empty());
}

TEST_F(TokenTest, AccessValidationPrintsOneLineForMalformedText) {
  // Refresh validation refuses such text silently, while this one must print a line for each.
  const std::vector<std::string> cases = {"", "a.b", "a.b.c.d", "!!.!!.!!"};
  for (const std::string& token : cases) {
    const log::DirectCaptureForTest out;
    EXPECT_FALSE(auth_->ValidateJWTAccessToken(token).has_value()) << token;
    const std::vector<std::string> texts = out.Texts();
    ASSERT_EQ(texts.size(), 1U) << token;
    EXPECT_EQ(texts[0].rfind("failed to parse payload:  ", 0), 0U) << texts[0];
    // Longer than the bare prefix and newline, so the line must also give a reason.
    EXPECT_GT(texts[0].size(), std::string("failed to parse payload:  \n").size()) << texts[0];
    EXPECT_EQ(texts[0].back(), '\n');
  }
}

TEST_F(TokenTest, AnyChangedCharacterOfAnAccessTokenIsRefused) {
  const models::Device device = AddDevice(user_, "Chrome");
  SetNow(kT);
  const std::string token = MustCreateAccess(device);
  const log::DirectCaptureForTest out;
  ASSERT_TRUE(auth_->ValidateJWTAccessToken(token).has_value());
  int changed_count = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // Changing a dot would alter the number of parts, which is another kind of failure.
    if (token[i] == '.') continue;
    std::string changed = token;
    // The 43 characters of the signature hold 258 bits for its 256, so a final 'A' turned into 'B'
    // would differ only in unused bits; that must be refused too.
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(auth_->ValidateJWTAccessToken(changed).has_value()) << "position " << i;
    ++changed_count;
  }
  EXPECT_EQ(out.Texts().size(), static_cast<std::size_t>(changed_count));
}

// The gate's check refuses and accepts what full validation does, with the same printed line.
TEST_F(TokenTest, AccessTokenValidAgreesWithValidation) {
  const models::Device device = AddDevice(user_, "Chrome");
  SetNow(kT);
  const std::string token = MustCreateAccess(device);
  std::vector<std::string> cases = {token, "", "a.b", "a.b.c.d", "!!.!!.!!"};
  // Signed with the right secret, so the claims decide; the last payload is valid JSON but not an
  // object.
  for (const std::string payload :
       {R"({"aud":"elsewhere","iat":1700000000})", R"({"sub":5})", R"({"exp":"soon"})", "[1]"}) {
    auto signed_token = jws::Sign(payload, config_->JWTSecret);
    ASSERT_THAT(signed_token, IsOk());
    cases.push_back(*signed_token);
  }
  // A sample of every seventh position, as each case runs at four times; here a dot may be changed
  // too.
  for (std::size_t i = 0; i < token.size(); i += 7) {
    std::string changed = token;
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    cases.push_back(changed);
  }
  // The edges of the token's life: just before iat, iat itself, the last valid second, and exp.
  for (const std::int64_t now : {kT - 1, kT, kT + 7199, kT + 7200}) {
    SetNow(now);
    for (const std::string& text : cases) {
      std::vector<std::string> validated;
      bool valid = false;
      {
        // This capture ends with its block, before the next begins, so each holds the lines of one
        // call only.
        const log::DirectCaptureForTest out;
        valid = auth_->ValidateJWTAccessToken(text).has_value();
        validated = out.Texts();
      }
      const log::DirectCaptureForTest out;
      EXPECT_EQ(auth_->AccessTokenValid(text), valid) << text << " at " << now;
      EXPECT_EQ(out.Texts(), validated) << text << " at " << now;
    }
  }
}

TEST_F(TokenTest, AcceptsAnotherAudienceOrNone) {
  SetNow(kT);
  // Neither payload has an exp or a did, and the second has no iat or aud either: a missing claim
  // does not refuse a token.
  for (const std::string payload : {R"({"aud":"elsewhere","iat":1700000000})", R"({"sub":"x"})"}) {
    auto token = jws::Sign(payload, config_->JWTSecret);
    ASSERT_THAT(token, IsOk());
    EXPECT_TRUE(auth_->ValidateJWTAccessToken(*token).has_value()) << payload;
  }
}

TEST_F(TokenTest, SigningWithAnEmptyKeyFailsWithAnInfoLine) {
  models::Device device = AddDevice(user_, "Chrome");
  device.RefreshKey.clear();
  // A copy, so that only the manager built here has an empty secret and the fixture's
  // configuration stays as it is.
  auto empty_secret = std::make_shared<config::Config>(*config_);
  empty_secret->JWTSecret.clear();
  const AuthManager manager(db_, empty_secret, std::make_shared<session::SessionManager>(),
                            [this] { return now_; });
  const log::CaptureForTest capture;
  const log::DirectCaptureForTest out;
  auto access = manager.CreateJWTAccessToken(user_, device);
  auto refresh = manager.CreateJWTRefreshToken(user_, device);
  ASSERT_FALSE(access);
  ASSERT_FALSE(refresh);
  ASSERT_THAT(access, HasErrc(Errc::kInvalidArgument));
  ASSERT_THAT(refresh, HasErrc(Errc::kInvalidArgument));
  // The failure goes to the levelled log and not to the direct output, hence the two captures.
  EXPECT_EQ(capture.Messages(Level::kInfo),
            (std::vector<std::string>{"failed to sign token: " + access.error().message,
                                      "failed to sign token: " + refresh.error().message}));
  EXPECT_TRUE(out.Texts().empty());
}

}  // namespace
}  // namespace pixvale::auth
