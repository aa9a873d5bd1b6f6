#include "internal/models/time.h"

#include <string>

#include <gtest/gtest.h>

namespace pixvale::models {
namespace {

struct FormatCase {
  Time time;
  std::string text;
};

class RFC3339Test : public testing::TestWithParam<FormatCase> {};

TEST_P(RFC3339Test, FormatsAndReadsBack) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatRFC3339(c.time), c.text);
  Time back;
  ASSERT_TRUE(ParseRFC3339(c.text, back)) << c.text;
  EXPECT_EQ(back, c.time);
}

INSTANTIATE_TEST_SUITE_P(
    Times, RFC3339Test,
    testing::Values(FormatCase{Time{}, "0001-01-01T00:00:00Z"},
                    FormatCase{Time{0, 0, 0}, "1970-01-01T00:00:00Z"},
                    FormatCase{Time{1609869871, 123456000, 3600},
                               "2021-01-05T19:04:31.123456+01:00"},
                    FormatCase{Time{1609869871, 1, -9000}, "2021-01-05T15:34:31.000000001-02:30"},
                    FormatCase{Time{951782400, 500000000, 0}, "2000-02-29T00:00:00.5Z"},
                    FormatCase{Time{-1, 0, 0}, "1969-12-31T23:59:59Z"}));

TEST(RFC3339Test, RefusesMalformedTexts) {
  Time t;
  for (const char* text :
       {"", "2021-01-05", "2021-01-05 19:04:31Z", "2021-13-05T19:04:31Z", "2021-02-30T19:04:31Z",
        "2021-01-05T19:04:31", "2021-01-05T19:04:31.Z", "2021-01-05T19:04:31+0100",
        "2021-01-05T24:00:00Z", "2021-01-05T19:04:31Zjunk"}) {
    EXPECT_FALSE(ParseRFC3339(text, t)) << text;
  }
}

TEST(RFC3339Test, ExtraFractionDigitsAreCut) {
  Time t;
  ASSERT_TRUE(ParseRFC3339("1970-01-01T00:00:00.1234567891Z", t));
  EXPECT_EQ(t.nanos, 123456789);
}

}  // namespace
}  // namespace pixvale::models
