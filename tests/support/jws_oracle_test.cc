/*
 * Checks the oracle against published vectors and hand-made edge cases, because the tests that
 * rely on it have nothing else to show that its output is right.
 */
#include "tests/support/jws_oracle.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pixvale::tests {
namespace {

struct CodingCase {
  std::string bytes;
  std::string text;
};

// RFC 4648's vectors, and the two characters where base64url differs from base64.
TEST(JwsOracleTest, EncodesAndDecodesTheRfcVectors) {
  // The last case gives the sextets 62, 63 and 60, the first two being the ones that base64 writes
  // as + and /.
  const std::vector<CodingCase> cases = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
  };
  for (const CodingCase& c : cases) {
    EXPECT_EQ(Base64UrlEncode(c.bytes), c.text);
    EXPECT_EQ(Base64UrlDecode(c.text), c.bytes) << c.text;
  }
}

TEST(JwsOracleTest, RefusesWhatNoUnpaddedBase64UrlIs) {
  // "Zm9vY" has legal characters throughout and fails on its length of 5 alone; "+/8" has a
  // possible length and fails on the alphabet alone.
  for (const std::string text : {"Zg==", "+/8", "Zm9v YmFy", "Zm9vY", "Z.g"}) {
    EXPECT_EQ(Base64UrlDecode(text), std::nullopt) << text;
  }
}

// RFC 4231, test case 2.
TEST(JwsOracleTest, HmacsMatchTheRfcVectors) {
  // The MACs are compared in base64url form, so a broken encoder would fail this test too.
  EXPECT_EQ(Base64UrlEncode(HmacSha256("Jefe", "what do ya want for nothing?")),
            "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM");
  EXPECT_EQ(
      Base64UrlEncode(HmacSha512("Jefe", "what do ya want for nothing?")),
      "Fkt6e_z4GeLjlfvnO1bgo4e9ZCIugx_WECcM1-olBVSXWL91wFqZSm0DT2X48Ob9yuqxo01Ka0tjbgcKOLznNw");
}

TEST(JwsOracleTest, SplitTokenKeepsEmptyParts) {
  EXPECT_EQ(SplitToken("a.b.c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SplitToken(".."), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(SplitToken("abc"), (std::vector<std::string>{"abc"}));
}

}  // namespace
}  // namespace pixvale::tests
