/*
 * Pins both directions between a claim set and its JSON payload: the exact text EncodePayload
 * writes, and the claims, times and failures read back. ReadClaimSet runs the JSON parser and
 * keeps the whole set, while CheckClaimSet tries ReadPlainClaimSet first, falls back to the same
 * parser walk and keeps only the times. Several tests therefore feed one payload to both readers
 * and compare the results, with ReadClaimSet as the measure. The fallback would hide a plain
 * reader that gives up too early, so that reader is also called directly. No state is shared
 * between the tests.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "pkg/jws/claim_set.h"
#include "pkg/jws/jws.h"
#include "tests/support/result_matchers.h"

namespace pixvale::jws {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;

namespace json = boost::json;
using result::Errc;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// The claims are set out of order on purpose: the order of the output comes from the map's keys,
// not from the calls. 'Z' (0x5A) sorts before 'a' (0x61), so "Zeta" leads, and 0xC3 compares as an
// unsigned byte, so that name comes last.
TEST(EncodePayloadTest, WritesMembersInByteOrderCompactly) {
  Claims claims;
  claims.Set("sub", std::string("u\"1"));
  claims.Set("\xc3\xa9", json::value(1));  // a byte above 0x7f sorts after every ASCII name
  claims.Set("iat", sys_seconds(seconds(1700000000)));
  claims.Set("aud", std::vector<std::string>{"pixvale", "other"});
  claims.Set("Zeta", json::value(true));
  // A time before the epoch is written as a plain signed count, -5, which the reader takes back as
  // an integer.
  claims.Set("nbf", sys_seconds(seconds(-5)));
  auto payload = EncodePayload(claims);
  ASSERT_THAT(payload, IsOk());
  EXPECT_EQ(*payload,
            "{\"Zeta\":true,\"aud\":[\"pixvale\",\"other\"],\"iat\":1700000000,\"nbf\":-5,"
            "\"sub\":\"u\\\"1\",\"\xc3\xa9\":1}");
}

// With no members the loop in EncodePayload adds nothing between the two braces, so the result is
// still a valid JSON object.
TEST(EncodePayloadTest, EmptyClaimSetIsEmptyObject) {
  auto payload = EncodePayload(Claims{});
  ASSERT_THAT(payload, IsOk());
  EXPECT_EQ(*payload, "{}");
}

// The last two cases hide the number inside an array, and inside an array within an object, so
// they pass only if the check descends into nested values. The code is kInternal, unlike the
// kInvalidArgument that the readers give for a bad payload.
TEST(EncodePayloadTest, RefusesNumbersWithoutJSONForm) {
  const std::vector<json::value> cases = {
      json::value(std::numeric_limits<double>::infinity()),
      json::value(std::nan("")),
      json::value(json::array{1, -std::numeric_limits<double>::infinity()}),
      json::value(json::object{{"x", json::array{std::nan("")}}}),
  };
  for (const json::value& value : cases) {
    Claims claims;
    claims.Set("x", value);
    auto payload = EncodePayload(claims);
    ASSERT_THAT(payload, HasErrc(Errc::kInternal));
  }
}

TEST(ClaimsTest, GetAndGetString) {
  Claims claims;
  // Stored as a JSON value, while "sub" is stored as a std::string. GetString must look into both
  // forms and give nullopt for anything else, such as the number and the list below.
  claims.Set("did", json::value("d-1"));
  claims.Set("sub", std::string("s-1"));
  claims.Set("n", json::value(7));
  claims.Set("aud", std::vector<std::string>{"pixvale"});
  EXPECT_FALSE(claims.Get("absent").has_value());
  EXPECT_FALSE(claims.GetString("absent").has_value());
  EXPECT_EQ(claims.GetString("did"), "d-1");
  EXPECT_EQ(claims.GetString("sub"), "s-1");
  EXPECT_FALSE(claims.GetString("n").has_value());
  EXPECT_FALSE(claims.GetString("aud").has_value());
  auto aud = claims.Get("aud");
  ASSERT_TRUE(aud.has_value());
  EXPECT_EQ(std::get<std::vector<std::string>>(*aud), std::vector<std::string>{"pixvale"});
  // Setting a name again replaces its value; a plain map insert would have kept "s-1".
  claims.Set("sub", std::string("s-2"));
  EXPECT_EQ(claims.GetString("sub"), "s-2");
}

// Reads a claim that must be present and hold a time. ASSERT macros work only in functions
// returning void, so a miss is recorded with EXPECT and the epoch is returned. That value is also
// a legal time, so the recorded failure is what tells the two apart.
sys_seconds TimeOf(const Claims& claims, std::string_view name) {
  auto value = claims.Get(name);
  EXPECT_TRUE(value.has_value()) << name;
  if (!value) return {};
  const auto* time = std::get_if<sys_seconds>(&*value);
  EXPECT_NE(time, nullptr) << name;
  return time == nullptr ? sys_seconds{} : *time;
}

// A payload and the seconds since the epoch that its "exp" must yield.
struct TimeCase {
  std::string json;
  std::int64_t seconds;
};

// Fractions are cut toward zero, so -1.5 gives -1 where rounding down would give -2. Leading zeros
// are accepted inside a digit string ("0042" is 42). The last two cases are the largest 64-bit
// value, once as a number and once as a string, which take different branches of ReadTime.
TEST(ReadClaimSetTest, ReadsTimesFromNumbersAndDigitStrings) {
  const std::vector<TimeCase> cases = {
      {R"({"exp":1300819380})", 1300819380},
      {R"({"exp":1300819380.999})", 1300819380},
      {R"({"exp":-1.5})", -1},
      {R"({"exp":"0042"})", 42},
      {R"({"exp":1e3})", 1000},
      {R"({"exp":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
      {R"({"exp":"9223372036854775807"})", std::numeric_limits<std::int64_t>::max()},
  };
  for (const TimeCase& c : cases) {
    auto claims = detail::ReadClaimSet(c.json);
    ASSERT_THAT(claims, IsOk()) << c.json;
    EXPECT_EQ(TimeOf(*claims, "exp").time_since_epoch().count(), c.seconds) << c.json;
    // Of these payloads only the first has the plain form. The others stop the plain reader at a
    // point, sign, quote, exponent or nineteenth digit, and so check the fallback to the parser.
    auto times = detail::CheckClaimSet(c.json);
    ASSERT_THAT(times, IsOk()) << c.json;
    ASSERT_TRUE(times->exp.has_value()) << c.json;
    EXPECT_EQ(times->exp->time_since_epoch().count(), c.seconds) << c.json;
    EXPECT_FALSE(times->iat || times->nbf) << c.json;
  }
}

TEST(ReadClaimSetTest, ReadsEachKindOfClaim) {
  auto claims = detail::ReadClaimSet(
      R"({"aud":"one","iat":5,"nbf":"6","iss":"i","jti":"j","sub":"s","did":"d","role":"User",)"
      R"("extra":{"k":[1,null]}})");
  ASSERT_THAT(claims, IsOk());
  EXPECT_EQ(std::get<std::vector<std::string>>(*claims->Get("aud")),
            std::vector<std::string>{"one"});
  EXPECT_EQ(TimeOf(*claims, "iat").time_since_epoch().count(), 5);
  EXPECT_EQ(TimeOf(*claims, "nbf").time_since_epoch().count(), 6);
  // GetString would also accept a JSON string, so the stored alternative is looked at directly:
  // these three names must hold a std::string.
  for (const char* name : {"iss", "jti", "sub"}) {
    const auto value = claims->Get(name);
    ASSERT_TRUE(value.has_value()) << name;
    EXPECT_NE(std::get_if<std::string>(&*value), nullptr) << name;
  }
  // Names without a rule keep their parsed JSON value, even when that value is a string.
  EXPECT_EQ(std::get<json::value>(*claims->Get("did")), json::value("d"));
  EXPECT_EQ(std::get<json::value>(*claims->Get("role")), json::value("User"));
  // The extra parentheses keep the preprocessor from reading the commas inside the braces as
  // separators of macro arguments.
  EXPECT_EQ(std::get<json::value>(*claims->Get("extra")),
            (json::value(json::object{{"k", json::array{1, nullptr}}})));
  EXPECT_EQ(claims->values().size(), 9U);

  auto list = detail::ReadClaimSet(R"({"aud":["a","b"]})");
  ASSERT_THAT(list, IsOk());
  EXPECT_EQ(std::get<std::vector<std::string>>(*list->Get("aud")),
            (std::vector<std::string>{"a", "b"}));
}

// The cases break the rules at three levels: text that is no JSON object, a member of the wrong
// type, and a time out of range. A null counts as a wrong type, not as an absent claim. "-5" fails
// as a string because only digits are allowed there, though the number -5 is accepted.
// 9223372036854775808 is one past the largest signed 64-bit value.
TEST(ReadClaimSetTest, RefusesClaimsThatBreakTheirType) {
  const std::vector<std::string> cases = {
      "",
      "not json",
      "[1]",
      R"("text")",
      R"({"aud":1})",
      R"({"aud":["a",2]})",
      R"({"aud":null})",
      R"({"exp":true})",
      R"({"exp":"12a"})",
      R"({"exp":""})",
      R"({"exp":"-5"})",
      R"({"iat":"99999999999999999999"})",
      R"({"nbf":9223372036854775808})",
      R"({"nbf":1e300})",
      R"({"exp":null})",
      R"({"iss":1})",
      R"({"jti":["x"]})",
      R"({"sub":null})",
      R"({"sub":"s"} trailing)",
  };
  for (const std::string& text : cases) {
    auto claims = detail::ReadClaimSet(text);
    ASSERT_THAT(claims, HasErrc(Errc::kInvalidArgument)) << text;
    auto checked = detail::CheckClaimSet(text);
    ASSERT_THAT(checked, HasErrc(Errc::kInvalidArgument)) << text;
    // Equal messages show that the plain reader declined the text and left the verdict to the
    // shared walk, which names the member at fault.
    EXPECT_EQ(checked.error().message, claims.error().message) << text;
  }
}

// Each time claim by its own name, in payloads shorter and longer than what CheckClaimSet parses
// in a buffer of its own.
TEST(CheckClaimSetTest, KeepsEachTimeClaimUnderItsName) {
  // The quoted "nbf" is outside the plain form, so both lengths reach the parser. The 4000 bytes
  // of filler exceed the 2048-byte stack buffer, and the parser's memory resource then has to get
  // more from the heap. The three times differ, so a mix-up of names would show.
  for (const std::size_t filler : {0U, 4000U}) {
    const std::string text = R"({"aud":["pixvale"],"did":")" + std::string(filler, 'd') +
                             R"(","exp":30,"iat":10,"nbf":"20","sub":"s"})";
    auto times = detail::CheckClaimSet(text);
    ASSERT_THAT(times, IsOk()) << filler;
    ASSERT_TRUE(times->exp && times->iat && times->nbf) << filler;
    EXPECT_EQ(times->exp->time_since_epoch().count(), 30) << filler;
    EXPECT_EQ(times->iat->time_since_epoch().count(), 10) << filler;
    EXPECT_EQ(times->nbf->time_since_epoch().count(), 20) << filler;
  }
  // Having no time claim is a success with three empty times, not a failure.
  auto none = detail::CheckClaimSet(R"({"sub":"s","role":"User"})");
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->exp || none->iat || none->nbf);
}

// Keeps an absent claim apart from one at the epoch, so the result compares directly with the
// optional fields of ClaimTimes.
std::optional<sys_seconds> OptionalTime(const Claims& claims, std::string_view name) {
  auto value = claims.Get(name);
  if (!value) return std::nullopt;
  return TimeOf(claims, name);
}

// CheckClaimSet gives what ReadClaimSet, the reader on the full JSON parser, gives: the same
// verdict, the same failure, the same times. The first cases are the plain form this server
// writes, the others each just outside it.
TEST(CheckClaimSetTest, AgreesWithReadClaimSet) {
  const std::vector<std::string> cases = {
      R"({"aud":["pixvale"],"did":"0b6f3c1e-4d7a-4c1b-9a51-1f2e3d4c5b6a","exp":1700007200,)"
      R"("iat":1700000000,"role":"User","sub":"5d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6"})",
      R"({"aud":["pixvale"],"iat":0,"sub":""})",
      "{}",
      R"({"":"x","n":7})",
      R"({"aud":[]})",
      R"({"aud":["a","b"]})",
      R"({"aud":"a","exp":999999999999999999})",
      R"({"exp":1,"exp":2})",
      R"({"sub":"a","sub":"b"})",
      R"({"sub":"a","sub":5})",
      R"({"sub":5,"sub":"a"})",
      R"({"exp":012})",
      R"({"exp":00})",
      R"({"exp":9223372036854775807})",
      R"({"exp":9223372036854775808})",
      R"({"exp":18446744073709551616})",
      R"({"exp":-5})",
      R"({"exp":1.5})",
      R"({"exp":1e3})",
      R"({"exp":"42"})",
      R"({"exp":1700000000 })",
      R"({"sub":"a\"b"})",
      R"({"sub":"\u0041"})",
      R"({"\u0065xp":5})",
      R"({"\u0065xp":"x"})",
      R"({ "sub":"a"})",
      R"({"sub" :"a"})",
      R"({"sub":"a"} )",
      R"({"sub":"a"}x)",
      R"({"sub":"a",})",
      "{,}",
      R"({"a"})",
      R"({"a":})",
      "[]",
      R"({"aud":["a",1]})",
      R"({"aud":[,]})",
      R"({"aud":["a",]})",
      R"({"aud":7})",
      R"({"n":true})",
      R"({"n":null})",
      R"({"n":{"k":1}})",
      R"({"n":[1]})",
      "{\"sub\":\"a\x01\"}",
      "{\"sub\":\"a\x7f\"}",
      "{\"sub\":\"\xc3\xa9\"}",
      "{\"sub\":\"\xff\"}",
      R"({"sub":"a)",
      R"({"sub":"a")",
      "",
      R"({"exp":12345678901234567890123456789})",
  };
  for (const std::string& text : cases) {
    auto read = detail::ReadClaimSet(text);
    auto checked = detail::CheckClaimSet(text);
    ASSERT_EQ(checked.has_value(), read.has_value()) << text;
    // A refused payload has no times to compare, so only the messages are checked.
    if (!read) {
      EXPECT_EQ(checked.error().message, read.error().message) << text;
      continue;
    }
    EXPECT_EQ(checked->exp, OptionalTime(*read, "exp")) << text;
    EXPECT_EQ(checked->iat, OptionalTime(*read, "iat")) << text;
    EXPECT_EQ(checked->nbf, OptionalTime(*read, "nbf")) << text;
  }
}

// The same agreement for a byte that ends or breaks a long text, wherever it sits: texts of
// the plain form are scanned many bytes at a time, so each place in such a run is tried.
TEST(CheckClaimSetTest, AgreesWithReadClaimSetWhereverAByteSitsInALongText) {
  const std::string tail = R"(,"exp":1700007200,"role":"User"})";
  // Counts refusals, because agreement alone would also hold if both readers accepted every text.
  int refused = 0;
  // Space (0x20) and '~' (0x7E) are the two ends of the plain range and must pass. 0x7F lies just
  // outside it: the plain reader declines, yet the parser accepts it.
  for (const char b : {'\x01', '\x1f', '\x7f', '\x80', '\xff', '\\', '"', ' ', '~'}) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text = R"({"sub":")" + std::string(40, 'a') + "\"" + tail;
      // The opening {"sub":" is 8 bytes long, so index 8 is the first 'a' and the 40 places run
      // across more than two blocks of sixteen.
      text[8 + at] = b;
      auto read = detail::ReadClaimSet(text);
      auto checked = detail::CheckClaimSet(text);
      ASSERT_EQ(checked.has_value(), read.has_value()) << text;
      if (!read) {
        ++refused;
        EXPECT_EQ(checked.error().message, read.error().message) << text;
        continue;
      }
      EXPECT_EQ(checked->exp, OptionalTime(*read, "exp")) << text;
    }
  }
  // Control bytes, a lone backslash and a quote inside break the text; printable bytes do not.
  EXPECT_GT(refused, 0);
}

// The claim sets this server writes are read without the parser, with their times, wherever a
// text's closing quote falls among the bytes looked at together; what breaks the plain form is
// left to the parser.
TEST(CheckClaimSetTest, PlainFormIsReadWithoutTheParser) {
  // The "did" text starts at the same offset each round, so its closing quote moves one byte at a
  // time through the sixteen lanes and into later blocks. "sub" shrinks by as much, keeping the
  // total length fixed; once "did" is longer than 26, fewer than sixteen bytes remain for "sub"
  // and it is read byte by byte.
  for (std::size_t length = 0; length < 40; ++length) {
    const std::string text = R"({"aud":["pixvale"],"did":")" + std::string(length, 'd') +
                             R"(","exp":1700007200,"iat":1700000000,"role":"User","sub":")" +
                             std::string(40 - length, 's') + "\"}";
    // Called directly because CheckClaimSet would give the same times through the parser and hide
    // a lost fast path.
    const std::optional<detail::ClaimTimes> plain = detail::ReadPlainClaimSet(text);
    ASSERT_TRUE(plain.has_value()) << text;
    EXPECT_EQ(plain->exp, std::chrono::sys_seconds(std::chrono::seconds(1700007200))) << text;
    EXPECT_EQ(plain->iat, std::chrono::sys_seconds(std::chrono::seconds(1700000000))) << text;
    EXPECT_FALSE(plain->nbf.has_value()) << text;
  }
  // Each of these is a valid claim set that ReadClaimSet accepts: nullopt means only that the
  // parser must decide, not that the payload is malformed.
  for (const char* text : {R"({"sub":"a\"b"})", R"({ "sub":"a"})", R"({"exp":1.5})",
                           "{\"sub\":\"\xc3\xa9\"}", R"({"n":true})"}) {
    EXPECT_FALSE(detail::ReadPlainClaimSet(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace pixvale::jws
