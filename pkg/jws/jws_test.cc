/*
 * Checks signing, verification and unverified parsing against helpers from the test support code,
 * which compute HMACs and decode base64url apart from the code under test. Most verification cases
 * go through VerifyAndCheck, which runs Verify and Check on the same input and demands one
 * verdict, code and message. Check remembers tokens per thread, so a token presented again with
 * its key also exercises the remembered path, while Verify does the full work each time.
 */
#include "pkg/jws/jws.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "tests/support/jws_oracle.h"
#include "tests/support/result_matchers.h"

namespace pixvale::jws {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;
using ::pixvale::tests::Base64UrlDecode;
using ::pixvale::tests::HmacSha256;
using ::pixvale::tests::SplitToken;

namespace json = boost::json;
using result::Errc;
using std::chrono::seconds;
using std::chrono::sys_seconds;
using std::chrono::system_clock;

// Written out again instead of using kHeaderSegment, so that a change to the constant fails the
// tests.
constexpr std::string_view kHeader = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

// At(999, 999) is 999.999 s, the last millisecond before second 1000.
system_clock::time_point At(std::int64_t second, int millis = 0) {
  return system_clock::time_point(seconds(second)) + std::chrono::milliseconds(millis);
}

// A failed signing is recorded and yields an empty token, so the calling test goes on and fails at
// its own checks instead of reading an absent value.
std::string MustSign(std::string_view payload, std::string_view key) {
  auto token = Sign(payload, key);
  EXPECT_THAT(token, IsOk());
  return token ? *token : std::string();
}

// Verify, after checking that Check gives the same verdict and the same failure.
result::Result<Claims> VerifyAndCheck(std::string_view token, std::string_view key,
                                      system_clock::time_point now) {
  auto verified = Verify(token, key, now);
  const result::Status checked = Check(token, key, now);
  EXPECT_EQ(checked.has_value(), verified.has_value()) << token;
  // When only one of the two failed, the expectation above has already reported it, and the other
  // has no error to compare.
  if (!verified && !checked) {
    EXPECT_EQ(checked.error().code, verified.error().code) << token;
    EXPECT_EQ(checked.error().message, verified.error().message) << token;
  }
  return verified;
}

TEST(SignTest, WritesFixedHeaderPayloadAndOpenSSLHmac) {
  const std::string payload = R"({"aud":["pixvale"],"sub":"x"})";
  const std::string key = "server secret";
  const std::string token = MustSign(payload, key);
  const std::vector<std::string> parts = SplitToken(token);
  ASSERT_EQ(parts.size(), 3U);
  EXPECT_EQ(parts[0], kHeader);
  EXPECT_EQ(Base64UrlDecode(parts[0]), R"({"alg":"HS256","typ":"JWT"})");
  EXPECT_EQ(Base64UrlDecode(parts[1]), payload);
  // A 32-byte MAC is 256 bits; at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(parts[2].size(), 43U);
  EXPECT_EQ(parts[2].find_first_of("+/="), std::string::npos);
  EXPECT_EQ(Base64UrlDecode(parts[2]), HmacSha256(key, parts[0] + "." + parts[1]));
}

// Tokens under different keys, interleaved on one thread, each verify with their own key only.
TEST(SignTest, InterleavedKeysEachSignWithTheirOwn) {
  // "first ke" is a prefix of "first key", and "first key2" extends it, so a comparison that
  // ignored the lengths would confuse them.
  const std::vector<std::string> keys = {"first key", "second key", "first ke", "first key2"};
  const std::string payload = R"({"sub":"x"})";
  for (int round = 0; round < 3; ++round) {
    for (const std::string& key : keys) {
      // Each key differs from the one before, so signing has to replace the hash states the thread
      // holds. The payload is fixed, so later rounds produce the same tokens again.
      const std::string token = MustSign(payload, key);
      const std::vector<std::string> parts = SplitToken(token);
      ASSERT_EQ(parts.size(), 3U);
      EXPECT_EQ(Base64UrlDecode(parts[2]), HmacSha256(key, parts[0] + "." + parts[1])) << key;
      for (const std::string& other : keys) {
        auto claims = VerifyAndCheck(token, other, system_clock::now());
        if (other == key) {
          EXPECT_THAT(claims, IsOk()) << key;
        } else {
          ASSERT_THAT(claims, HasErrc(Errc::kUnauthenticated)) << key << " verified with " << other;
        }
      }
    }
  }
}

// Keys that differ from another in one byte only, wherever it sits, each sign with their own:
// the key a thread keeps its hash states for is told apart from every such neighbour.
TEST(SignTest, KeysDifferingInOneByteEachSignWithTheirOwn) {
  // 63 bytes make seven 8-byte words and a tail of 7, so the changed byte passes through both
  // loops of SameBytes.
  const std::string base = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde";
  const std::string payload = R"({"sub":"x"})";
  for (std::size_t at = 0; at < base.size(); ++at) {
    std::string neighbour = base;
    neighbour[at] = static_cast<char>(neighbour[at] ^ 0x01);
    // The base key comes back after its neighbour, so a state wrongly kept would show in either
    // direction of the change.
    for (const std::string& key : {base, neighbour, base}) {
      const std::vector<std::string> parts = SplitToken(MustSign(payload, key));
      ASSERT_EQ(parts.size(), 3U);
      EXPECT_EQ(Base64UrlDecode(parts[2]), HmacSha256(key, parts[0] + "." + parts[1])) << at;
    }
  }
}

// Keys shorter than, as long as and longer than SHA-256's 64-byte block (a longer one is hashed
// first), over messages that end on and off a block boundary.
TEST(SignTest, MatchesOpenSSLHmacForKeysAroundTheBlockSize) {
  for (const std::size_t key_size : {1U, 31U, 32U, 63U, 64U, 65U, 128U, 200U}) {
    std::string key(key_size, '\0');
    // The values wrap at 256, so the longer keys hold bytes above 127 and, at i = 73 (7 * 73 + 1 =
    // 512), a zero byte. A key cut at its first zero would give another MAC.
    for (std::size_t i = 0; i < key_size; ++i) key[i] = static_cast<char>(i * 7 + 1);
    for (const std::size_t payload_size : {0U, 10U, 18U, 100U}) {
      // The JSON around the text adds 10 bytes. With 10 x's the payload is 20 bytes, or 27
      // characters encoded, and the signed text is 36 + 1 + 27 = 64 bytes, exactly one block; the
      // other sizes end off a boundary.
      const std::string payload = R"({"sub":")" + std::string(payload_size, 'x') + R"("})";
      const std::string token = MustSign(payload, key);
      const std::vector<std::string> parts = SplitToken(token);
      ASSERT_EQ(parts.size(), 3U);
      EXPECT_EQ(Base64UrlDecode(parts[2]), HmacSha256(key, parts[0] + "." + parts[1]))
          << "key of " << key_size << " bytes, payload of " << payload.size();
      EXPECT_THAT(VerifyAndCheck(token, key, system_clock::now()), IsOk());
    }
  }
}

// The payload is fine, so only the key can be the cause.
TEST(SignTest, EmptyKeyFails) {
  auto token = Sign("{}", "");
  ASSERT_THAT(token, HasErrc(Errc::kInvalidArgument));
}

TEST(VerifyTest, AcceptsPublishedHS256Example) {
  // JWS example of RFC 7515, appendix A.1: its header and payload hold CR LF line breaks.
  const std::string token =
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0"
      "cnVlfQ."
      "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  auto key = Base64Decode(
      "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow");
  ASSERT_THAT(key, IsOk());
  ASSERT_EQ(key->size(), 64U);

  // exp is 1300819380, so 999 ms into the second before it the token must still pass.
  auto claims = VerifyAndCheck(token, *key, At(1300819379, 999));
  ASSERT_THAT(claims, IsOk());
  EXPECT_EQ(claims->GetString("iss"), "joe");
  EXPECT_EQ(std::get<sys_seconds>(*claims->Get("exp")), sys_seconds(seconds(1300819380)));
  // A claim outside the registered names keeps its JSON value, here the boolean true.
  EXPECT_EQ(std::get<json::value>(*claims->Get("http://example.com/is_root")), json::value(true));

  // Check has kept this token from the call above, so here a remembered token is refused once exp
  // is reached.
  auto expired = VerifyAndCheck(token, *key, At(1300819380));
  ASSERT_THAT(expired, HasErrc(Errc::kUnauthenticated));
  EXPECT_EQ(expired.error().message, "exp not satisfied");

  auto wrong_key = VerifyAndCheck(token, "another key", At(1300819379));
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error().message, "signature mismatch");
}

// A token checked before (and kept by the thread) gets the verdict of a first check: its time
// claims at the new moment, and nothing for another key or a changed byte.
TEST(CheckTest, ATokenCheckedAgainGetsTheVerdictOfAFirstCheck) {
  const std::string key = "a key for the recent tokens";
  const std::string token = MustSign(R"({"exp":300,"sub":"someone"})", key);
  // This first check enters the token in the thread's table; the next ones, with the same key,
  // find it there.
  ASSERT_THAT(Check(token, key, At(200)), IsOk());
  ASSERT_THAT(Check(token, key, At(299)), IsOk());
  const result::Status expired = Check(token, key, At(300));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, "exp not satisfied");
  // The token is the same and leads to the same slot, so it is the key comparison that must turn
  // the lookup down.
  const result::Status other_key = Check(token, key + "!", At(200));
  ASSERT_FALSE(other_key);
  EXPECT_EQ(other_key.error().message, "signature mismatch");
  std::string changed = token;
  // The token has 117 characters, so index 58 falls in the payload (37 to 72). The last bytes stay
  // as they were and lead to the slot of the kept token, which the comparison of the whole token
  // must tell apart.
  changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(Check(changed, key, At(200)));
  // The table holds this token, but an empty key must still fail as it would on a first check.
  EXPECT_THAT(Check(token, "", At(200)), HasErrc(Errc::kInvalidArgument));
}

TEST(VerifyTest, AnyChangedCharacterFails) {
  const std::string key = "k";
  const std::string token = MustSign(R"({"iat":100,"sub":"someone"})", key);
  ASSERT_THAT(VerifyAndCheck(token, key, At(200)), IsOk());
  const std::size_t signature_start = token.rfind('.') + 1;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '.') continue;
    std::string changed = token;
    // Picks a character that surely differs from the present one, and stays within the base64url
    // alphabet.
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    auto claims = VerifyAndCheck(changed, key, At(200));
    ASSERT_FALSE(claims) << "position " << i;
    // A change in the header or payload alters the signed text, and neither is decoded before the
    // signature is checked, so the message is certain. A change in the signature may fail in
    // decoding instead: 43 characters carry 258 bits for a 256-bit MAC, which leaves two spare
    // bits in the last one.
    if (i < signature_start) {
      EXPECT_EQ(claims.error().message, "signature mismatch") << "position " << i;
    }
  }
}

TEST(VerifyTest, HeaderNamingAnotherAlgorithmIsASignatureMismatch) {
  const std::string key = "k";
  const std::string payload = Base64URLEncode(R"({"sub":"x"})");
  const std::string none = Base64URLEncode(R"({"alg":"none","typ":"JWT"})");
  const std::string hs512 = Base64URLEncode(R"({"alg":"HS512","typ":"JWT"})");
  // A correct HMAC-SHA512 of its own text, 64 bytes long: it must fail although it is the right
  // signature for the algorithm its header names.
  const std::string sha512_signature =
      Base64URLEncode(tests::HmacSha512(key, hs512 + "." + payload));
  // In turn: "none" with an empty signature, "none" with the MAC of a token under the fixed
  // header, HS512 with its own signature, and the fixed header with that same signature.
  const std::vector<std::string> cases = {
      none + "." + payload + ".",
      none + "." + payload + "." + SplitToken(MustSign(R"({"sub":"x"})", key))[2],
      hs512 + "." + payload + "." + sha512_signature,
      std::string(kHeader) + "." + payload + "." + sha512_signature,
  };
  for (const std::string& token : cases) {
    auto claims = VerifyAndCheck(token, key, At(0));
    ASSERT_THAT(claims, HasErrc(Errc::kUnauthenticated)) << token;
    EXPECT_EQ(claims.error().message, "signature mismatch") << token;
  }
}

TEST(VerifyTest, SignsOverSegmentsAsReceivedAndIgnoresTheHeader) {
  // A header other than the fixed one is accepted when the HMAC over the received text matches.
  const std::string key = "k";
  const std::string header = Base64URLEncode(R"({"alg":"HS256"})");
  // Encoding this payload again would drop the "=", so the signature matches only if the MAC is
  // taken over the received characters.
  const std::string payload = "eyJzdWIiOiJ4In0=";  // padded standard form of {"sub":"x"}
  const std::string input = header + "." + payload;
  const std::string token = input + "." + Base64URLEncode(HmacSha256(key, input));
  auto claims = VerifyAndCheck(token, key, At(0));
  ASSERT_THAT(claims, IsOk());
  EXPECT_EQ(claims->GetString("sub"), "x");
}

// A token and the code with which both Verify and Check must refuse it.
struct MalformedCase {
  std::string token;
  Errc code;
};

TEST(VerifyTest, RefusesMalformedTokens) {
  const std::string key = "k";
  const std::string good = MustSign(R"({"sub":"x"})", key);
  const std::vector<std::string> parts = SplitToken(good);
  const std::string mac = HmacSha256(key, parts[0] + "." + parts[1]);
  // Signs whatever segments it is given, so that the signature passes and the refusal must come
  // from the payload.
  auto with_mac = [&key](const std::string& header, const std::string& payload) {
    const std::string input = header + "." + payload;
    return input + "." + Base64URLEncode(HmacSha256(key, input));
  };
  // The signatures of 31 and 33 bytes decode well and fail on length alone, hence
  // kUnauthenticated; the rest fail as malformed text or claims. Appending "." or ".e30" to a good
  // token makes a fourth segment.
  const std::vector<MalformedCase> cases = {
      {"", Errc::kInvalidArgument},
      {"abc", Errc::kInvalidArgument},
      {parts[0] + "." + parts[1], Errc::kInvalidArgument},
      {good + ".", Errc::kInvalidArgument},
      {good + ".e30", Errc::kInvalidArgument},
      {parts[0] + "." + parts[1] + ".!!!", Errc::kInvalidArgument},
      {parts[0] + "." + parts[1] + "." + Base64URLEncode(mac.substr(0, 31)),
       Errc::kUnauthenticated},
      {parts[0] + "." + parts[1] + "." + Base64URLEncode(mac + '\0'), Errc::kUnauthenticated},
      {parts[0] + "." + parts[1] + "." + parts[2].substr(0, 42), Errc::kInvalidArgument},
      {with_mac(parts[0], "!!!"), Errc::kInvalidArgument},
      {with_mac(parts[0], Base64URLEncode("[1]")), Errc::kInvalidArgument},
      {with_mac(parts[0], Base64URLEncode(R"({"aud":7})")), Errc::kInvalidArgument},
  };
  for (const MalformedCase& c : cases) {
    auto claims = VerifyAndCheck(c.token, key, At(0));
    ASSERT_THAT(claims, HasErrc(c.code)) << c.token;
  }
}

TEST(VerifyTest, EmptyKeyFails) {
  const std::string input = std::string(kHeader) + "." + Base64URLEncode("{}");
  // This is the right MAC for an empty key, so the refusal cannot come from a mismatch.
  const std::string token = input + "." + Base64URLEncode(HmacSha256("", input));
  auto claims = VerifyAndCheck(token, "", At(0));
  ASSERT_THAT(claims, HasErrc(Errc::kInvalidArgument));
}

// `now` and `millis` make up the moment of the check; without a `failure` the token must pass,
// otherwise it holds the whole expected message.
struct TimeCase {
  std::string payload;
  std::int64_t now;
  int millis;
  std::optional<std::string> failure;
};

TEST(VerifyTest, ChecksTimesInWholeSeconds) {
  // exp given as the text "1000" counts as 1000, and 1000.9 has already expired at 1000, so its
  // fraction does not extend it. In the row with exp 1000 and iat 1001 both fail at 1000, and exp,
  // checked first, names the failure. The last row has a moment before the epoch and no time
  // claims.
  const std::vector<TimeCase> cases = {
      {R"({"exp":1000})", 999, 999, std::nullopt},
      {R"({"exp":1000})", 1000, 0, "exp not satisfied"},
      {R"({"exp":1000})", 1001, 0, "exp not satisfied"},
      {R"({"exp":"1000"})", 1000, 0, "exp not satisfied"},
      {R"({"exp":1000.9})", 1000, 0, "exp not satisfied"},
      {R"({"iat":1000})", 1000, 0, std::nullopt},
      {R"({"iat":1000})", 999, 999, "iat not satisfied"},
      {R"({"nbf":1000})", 1001, 0, std::nullopt},
      {R"({"nbf":1000})", 1000, 999, "nbf not satisfied"},
      {R"({"exp":1000,"iat":1001})", 1000, 0, "exp not satisfied"},
      {R"({"exp":2000,"iat":1001})", 1000, 0, "iat not satisfied"},
      {R"({"exp":2000,"iat":1000,"nbf":1500})", 1200, 0, "nbf not satisfied"},
      {R"({"sub":"no times"})", -5, 0, std::nullopt},
  };
  const std::string key = "k";
  for (const TimeCase& c : cases) {
    auto claims = VerifyAndCheck(MustSign(c.payload, key), key, At(c.now, c.millis));
    if (!c.failure) {
      EXPECT_THAT(claims, IsOk()) << c.payload << " at " << c.now;
      continue;
    }
    ASSERT_THAT(claims, HasErrc(Errc::kUnauthenticated)) << c.payload << " at " << c.now;
    EXPECT_EQ(claims.error().message, *c.failure) << c.payload << " at " << c.now;
  }
}

TEST(ParseUnverifiedTest, ReadsClaimsWhateverTheKey) {
  // exp 1 is long past and the key is not passed on: parsing must look at neither.
  const std::string token = MustSign(R"({"did":"d","exp":1})", "some device key");
  auto claims = ParseUnverified(token);
  ASSERT_THAT(claims, IsOk());
  EXPECT_EQ(claims->GetString("did"), "d");
}

TEST(ParseUnverifiedTest, RefusesMalformedTokens) {
  const std::string good = MustSign(R"({"did":"d"})", "k");
  const std::vector<std::string> parts = SplitToken(good);
  // The cases go through the steps in order: splitting, the header's encoding and JSON, the
  // payload's encoding and claims, the signature's encoding. Where a segment was replaced, the old
  // signature no longer fits, yet the code stays kInvalidArgument because no MAC is compared.
  const std::vector<std::string> cases = {
      "",
      "a.b",
      good + ".x",
      "!!." + parts[1] + "." + parts[2],
      Base64URLEncode("[1]") + "." + parts[1] + "." + parts[2],
      Base64URLEncode("not json") + "." + parts[1] + "." + parts[2],
      parts[0] + ".!!." + parts[2],
      parts[0] + "." + Base64URLEncode(R"({"sub":5})") + "." + parts[2],
      parts[0] + "." + parts[1] + ".!!",
  };
  for (const std::string& token : cases) {
    auto claims = ParseUnverified(token);
    ASSERT_THAT(claims, HasErrc(Errc::kInvalidArgument)) << token;
  }
}

}  // namespace
}  // namespace pixvale::jws
