/*
 * Checks the RFC 3339 writer and reader against fixed texts. One table of ordinary instants is
 * written and read back; a second, at the limits of the field types, is written only. Two plain
 * tests cover what the reader turns down and how it treats a fraction too long for nanoseconds.
 * The cases share no state, so their order does not matter.
 */
#include "internal/models/time.h"

#include <cstdint>
#include <limits>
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
  // A failed parse leaves `back` at the zero time, which is the first case's value, so the
  // comparison below would pass there on its own.
  ASSERT_TRUE(ParseRFC3339(c.text, back)) << c.text;
  // Equality covers the offset too, so the reader must keep the zone and not just the instant.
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

class ExtremeTimeTest : public testing::TestWithParam<FormatCase> {};

// The ends of the range of every field: the text is the proleptic Gregorian date and time in
// the carried zone (year 0 exists, years have as many digits as they need); nanoseconds out of
// their range carry into the seconds.
TEST_P(ExtremeTimeTest, WritesEveryValueWithoutOverflow) {
  EXPECT_EQ(FormatRFC3339(GetParam().time), GetParam().text);
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int32_t kMaxOffset = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMinOffset = std::numeric_limits<std::int32_t>::min();

// The largest offset is 596523 h 14 min 7 s: the text shows hours and minutes, but the time of day
// moves by the full amount, from 15:30:07 to 18:44:14.
INSTANTIATE_TEST_SUITE_P(
    Ends, ExtremeTimeTest,
    testing::Values(FormatCase{Time{kMax, 0, 0}, "292277026596-12-04T15:30:07Z"},
                    FormatCase{Time{kMax, 0, 3600}, "292277026596-12-04T16:30:07+01:00"},
                    FormatCase{Time{kMax, 999999999, 0}, "292277026596-12-04T15:30:07.999999999Z"},
                    FormatCase{Time{kMax, 1500000000, 0}, "292277026596-12-04T15:30:08.5Z"},
                    FormatCase{Time{kMin, 0, 0}, "-292277022657-01-27T08:29:52Z"},
                    FormatCase{Time{kMin, 0, -3600}, "-292277022657-01-27T07:29:52-01:00"},
                    FormatCase{Time{kMax, 0, kMaxOffset}, "292277026664-12-23T18:44:14+596523:14"},
                    FormatCase{Time{kMin, 0, kMinOffset}, "-292277022725-01-08T05:15:44-596523:14"},
                    FormatCase{Time{kMin, 0, kMaxOffset}, "-292277022589-02-15T11:43:59+596523:14"},
                    FormatCase{Time{kMax, 0, kMinOffset}, "292277026528-11-16T12:15:59-596523:14"},
                    FormatCase{Time{0, -1, 0}, "1969-12-31T23:59:59.999999999Z"}));

TEST(RFC3339Test, RefusesMalformedTexts) {
  Time t;
  // Among the reasons for refusal: a space as separator, 30 February, no offset, a point with no
  // digits, an offset without its colon, hour 24, and text after the "Z".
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
