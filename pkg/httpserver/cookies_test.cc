/*
 * Checks cookie lookup from two sides. A table of header sets covers how pairs are split, trimmed,
 * matched and skipped, and a sweep over byte values and positions covers the octet check. Both
 * build a Request by hand and go through the public Cookie function, so the helpers behind it are
 * tested only by their effect.
 */
#include "pkg/httpserver/cookies.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace pixvale::httpserver {
namespace {

// One row of the table; the label is printed on failure to tell which row broke.
struct CookieCase {
  const char* label;
  // Each string becomes a Cookie header of its own, in this order; an empty list sends none.
  std::vector<std::string> headers;
  std::string name;
  // nullopt means no usable cookie, while an empty string means the cookie is there with an empty
  // value.
  std::optional<std::string> want;
};

class CookieTest : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CookieTest, FindsTheFirstValidPair) {
  const CookieCase& c = GetParam();
  Request request;
  for (const std::string& h : c.headers) request.AddHeader("Cookie", h);
  // This value would pass every check, so the rows that expect nullopt fail if Set-Cookie is ever
  // searched too.
  request.AddHeader("Set-Cookie", "AccessToken=not-a-request-cookie");
  EXPECT_EQ(Cookie(request, c.name), c.want) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CookieTest,
    ::testing::Values(
        CookieCase{"single", {"AccessToken=abc"}, "AccessToken", "abc"},
        CookieCase{"absent", {"Other=1"}, "AccessToken", std::nullopt},
        CookieCase{"no header", {}, "AccessToken", std::nullopt},
        CookieCase{"among others", {"a=1; AccessToken=tok; b=2"}, "AccessToken", "tok"},
        CookieCase{"white space trimmed", {"  a=1 ;\tAccessToken=tok  ;b=2"}, "AccessToken", "tok"},
        CookieCase{"first of two in one header",
                   {"AccessToken=one; AccessToken=two"},
                   "AccessToken",
                   "one"},
        CookieCase{"first across headers",
                   {"x=1", "AccessToken=one", "AccessToken=two"},
                   "AccessToken",
                   "one"},
        CookieCase{"quoted value unquoted", {"AccessToken=\"q.v\""}, "AccessToken", "q.v"},
        CookieCase{"empty value", {"AccessToken="}, "AccessToken", ""},
        CookieCase{"name without equals", {"AccessToken"}, "AccessToken", ""},
        CookieCase{"case-sensitive name", {"accesstoken=abc"}, "AccessToken", std::nullopt},
        CookieCase{"value with space skipped, later pair counts",
                   {"AccessToken=a b; AccessToken=good"},
                   "AccessToken",
                   "good"},
        CookieCase{"value with comma skipped", {"AccessToken=a,b"}, "AccessToken", std::nullopt},
        CookieCase{
            "value with backslash skipped", {"AccessToken=a\\b"}, "AccessToken", std::nullopt},
        CookieCase{
            "value with inner quote skipped", {"AccessToken=a\"b"}, "AccessToken", std::nullopt},
        CookieCase{"non-token name skipped", {"Acc(ess=1; AccessToken=2"}, "AccessToken", "2"},
        CookieCase{"empty pairs ignored", {";;  ; AccessToken=z;;"}, "AccessToken", "z"},
        CookieCase{"value keeps equals signs", {"AccessToken=a=b=="}, "AccessToken", "a=b=="},
        CookieCase{
            "jwt-shaped value", {"AccessToken=eyJ.eyJ-_.sig"}, "AccessToken", "eyJ.eyJ-_.sig"}));

// Every byte value at every place of a value long enough to be checked in blocks and in single
// bytes after them: the value is taken only when the byte is a cookie octet.
TEST(CookieOctetTest, EachByteAtEachPlace) {
  // The rule is written out again here so that the test does not depend on the code it checks.
  auto is_octet = [](int b) {
    return b > 0x20 && b < 0x7F && b != '"' && b != ',' && b != ';' && b != '\\';
  };
  // An int counter can reach 256 and end the loop; an unsigned char would wrap to 0.
  for (int b = 0; b < 256; ++b) {
    // A semicolon ends the pair, and white space at its ends is trimmed.
    if (b == ';' || b == ' ' || b == '\t' || b == '\r' || b == '\n') continue;
    for (std::size_t at = 0; at < 35; ++at) {
      // With blocks of 16, places 0 to 31 fall into two vector blocks and 32 to 34 into the
      // single-byte tail.
      std::string value(35, 'a');
      value[at] = static_cast<char>(b);
      Request request;
      request.AddHeader("Cookie", "AccessToken=" + value);
      const std::optional<std::string_view> got = Cookie(request, "AccessToken");
      if (is_octet(b)) {
        // The result is a view into the request, so it is compared while that request is still in
        // scope.
        EXPECT_EQ(got, value) << "byte " << b << " at " << at;
      } else {
        // A double quote belongs here even at place 0 or 34: with no partner at the other end it
        // is not stripped, and the value is refused.
        EXPECT_FALSE(got.has_value()) << "byte " << b << " at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace pixvale::httpserver
