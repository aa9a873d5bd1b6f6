#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/jws/jws.h"
#include "tests/support/jws_oracle.h"
#include "tests/support/result_matchers.h"

namespace pixvale::jws {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;

using result::Errc;

struct EncodeCase {
  std::string bytes;
  std::string text;
};

TEST(Base64Test, EncodesURLSafeWithoutPadding) {
  const std::vector<EncodeCase> cases = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
  };
  for (const EncodeCase& c : cases) EXPECT_EQ(Base64URLEncode(c.bytes), c.text) << c.text;
}

TEST(Base64Test, RoundTripsEveryByteAtEveryRemainder) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(255 - i));
  for (std::size_t length = 250; length <= bytes.size(); ++length) {
    const std::string_view input(bytes.data(), length);
    const std::string text = Base64URLEncode(input);
    EXPECT_EQ(text, tests::Base64UrlEncode(input)) << length;
    auto decoded = Base64Decode(text);
    ASSERT_THAT(decoded, IsOk());
    EXPECT_EQ(*decoded, input);
  }
}

TEST(Base64Test, DecodesEitherAlphabetWithOrWithoutPadding) {
  const std::vector<EncodeCase> cases = {
      {"foob", "Zm9vYg"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"}, {"\xfb\xff", "+/8"},  {"\xfb\xff", "+/8="},  {"", ""},
  };
  for (const EncodeCase& c : cases) {
    auto decoded = Base64Decode(c.text);
    ASSERT_THAT(decoded, IsOk()) << c.text;
    EXPECT_EQ(*decoded, c.bytes) << c.text;
  }
}

TEST(Base64Test, RefusesMalformedText) {
  const std::vector<std::string> cases = {
      "Zm9vY",     // a group of one character carries no whole byte
      "Zg=",       // padding that does not complete the group
      "Zg===",     // too much padding
      "Zm9v=",     // padding after a complete group
      "=Zg",       // padding in front
      "Zg==Zg==",  // padding inside
      "Z g",       // outside the alphabet
      "Zm9v\n",    // line breaks are not part of the form
      "Zh",        // non-zero leftover bits: a second spelling of "f"
      "-+8",       // both alphabets in one text
      "-AAA+A",    // both alphabets, in a whole group and in the last one
      "Zm9vZ.9v",  // outside the alphabet, inside a whole group
      "Zm9",       // non-zero leftover bits after three characters ("Zm8" is "fo")
      "=",
  };
  for (const std::string& text : cases) {
    auto decoded = Base64Decode(text);
    ASSERT_THAT(decoded, HasErrc(Errc::kInvalidArgument)) << text;
  }
}

// A character outside the alphabet, or one of the other alphabet, is refused wherever it stands in
// a whole group or in the last one; either alphabet alone decodes.
TEST(Base64Test, RefusesABadCharacterAtEachPlace) {
  const std::string good = "QUJDREVGRw";  // "ABCDEFG": two whole groups and one of two
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (const char bad : {'.', ' ', '=', '\x80'}) {
      std::string text = good;
      text[at] = bad;
      EXPECT_THAT(Base64Decode(text), HasErrc(Errc::kInvalidArgument)) << at << " " << bad;
    }
    // The last character of the text carries leftover bits that must stay zero.
    if (at + 1 == good.size()) continue;
    for (std::size_t other = 0; other + 1 < good.size(); ++other) {
      if (other == at) continue;
      std::string url = good;
      url[at] = '-';
      EXPECT_THAT(Base64Decode(url), IsOk()) << url;
      std::string mixed = url;
      mixed[other] = '+';
      EXPECT_THAT(Base64Decode(mixed), HasErrc(Errc::kInvalidArgument)) << mixed;
    }
  }
}

// Decoding into a string that is used again gives exactly what a fresh decode gives, whether
// the earlier content was longer or shorter, and the same verdict on malformed text.
TEST(Base64Test, DecodeToReplacesWhatTheStringHeld) {
  const std::vector<std::string> texts = {"Zm9vYmFyYmF6cXV4", "Zg",  "",        "Zm9vYmE=", "Zh",
                                          "QUJDREVGRw",       "Z g", "Zm9vYmFy"};
  std::string reused = "left over from before, longer than any of the texts";
  for (const std::string& text : texts) {
    const auto fresh = Base64Decode(text);
    const result::Status into = Base64DecodeTo(text, reused);
    ASSERT_EQ(into.has_value(), fresh.has_value()) << text;
    if (fresh) {
      EXPECT_EQ(reused, *fresh) << text;
    } else {
      EXPECT_EQ(into.error().message, fresh.error().message) << text;
    }
  }
}

}  // namespace
}  // namespace pixvale::jws
