/*
 * Checks the stored text of times in both directions, the cut to microseconds and the move to the
 * local zone. Times are given as seconds since 1970 in UTC, nanoseconds, and the zone's offset in
 * seconds. The seconds alone fix the instant; the offset changes only how it is written. Tests
 * that depend on the process's zone set it through ScopedTimeZone.
 */
#include "internal/db/stored_time.h"

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/textio/scoped_time_zone.h"

namespace pixvale::db {
namespace {

using textio::ScopedTimeZone;

struct FormCase {
  models::Time time;
  std::string text;
};

class StoredTimeFormTest : public testing::TestWithParam<FormCase> {};

// Each text must be exactly what the writer produces, since the pair is checked both ways; looser
// spellings belong to the read cases.
TEST_P(StoredTimeFormTest, WritesInTheCarriedZoneAndReadsBack) {
  EXPECT_EQ(FormatStoredTime(GetParam().time), GetParam().text);
  EXPECT_EQ(ParseStoredTime(GetParam().text), GetParam().time);
}

// In the second case 1609866271 is 17:04:31 UTC, and 3600 more seconds show it as 18:04:31. In the
// last, 18:04:31 UTC less 16200 seconds is 13:34:31, and 100 nanoseconds need seven fraction
// digits.
INSTANTIATE_TEST_SUITE_P(Forms, StoredTimeFormTest,
                         testing::Values(FormCase{models::Time{}, "0001-01-01 00:00:00+00:00"},
                                         FormCase{models::Time{1609866271, 123456000, 3600},
                                                  "2021-01-05 18:04:31.123456+01:00"},
                                         FormCase{models::Time{1609869871, 0, 0},
                                                  "2021-01-05 18:04:31+00:00"},
                                         FormCase{models::Time{1609869871, 100, -16200},
                                                  "2021-01-05 13:34:31.0000001-04:30"}));

// The stored writer at the ends of the range: no overflow, the same date as the JSON form.
TEST(StoredTimeFormTest, WritesTheEndsOfTheRange) {
  // Adding 3600 to the largest value, or taking it from the smallest, does not fit in 64 bits, so
  // the writer cannot shift the seconds first and split them into date and clock afterwards.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(FormatStoredTime(models::Time{kMax, 0, 3600}), "292277026596-12-04 16:30:07+01:00");
  EXPECT_EQ(FormatStoredTime(models::Time{kMin, 0, -3600}), "-292277022657-01-27 07:29:52-01:00");
}

struct ReadCase {
  std::string text;
  models::Time expected;
};

// Reading only, as several texts give one time. Without its seconds, 18:04:31 falls back by 31 to
// 1609869840; the date alone means midnight, 1609804800. An impossible date such as 2021-02-30, or
// an hour offset of one or three digits, must give the zero time rather than a near guess.
class StoredTimeReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(StoredTimeReadTest, AcceptsTheVariants) {
  EXPECT_EQ(ParseStoredTime(GetParam().text), GetParam().expected) << GetParam().text;
}

// 2021-01-05 18:04:31 UTC is 1609869871.
INSTANTIATE_TEST_SUITE_P(
    Variants, StoredTimeReadTest,
    testing::Values(
        ReadCase{"2021-01-05T18:04:31+00:00", models::Time{1609869871, 0, 0}},
        ReadCase{"2021-01-05 18:04:31", models::Time{1609869871, 0, 0}},
        ReadCase{"2021-01-05 18:04:31Z", models::Time{1609869871, 0, 0}},
        ReadCase{"2021-01-05T18:04:31.5Z", models::Time{1609869871, 500000000, 0}},
        ReadCase{"2021-01-05 18:04", models::Time{1609869840, 0, 0}},
        ReadCase{"2021-01-05T18:04", models::Time{1609869840, 0, 0}},
        ReadCase{"2021-01-05", models::Time{1609804800, 0, 0}},
        ReadCase{"2021-01-05 19:04:31+01:00", models::Time{1609869871, 0, 3600}},
        ReadCase{"2021-01-05 18:04:31.123456+00", models::Time{1609869871, 123456000, 0}},
        ReadCase{"2021-01-05 13:04:31-05", models::Time{1609869871, 0, -18000}},
        ReadCase{"0001-01-01 00:00:00+00", models::Time{}},
        ReadCase{"2021-01-05 18:04:31+0", models::Time{}},
        ReadCase{"2021-01-05 18:04:31+001", models::Time{}}, ReadCase{"", models::Time{}},
        ReadCase{"1609869871", models::Time{}}, ReadCase{"2021-02-30", models::Time{}},
        ReadCase{"2021-01-05 25:00:00", models::Time{}},
        ReadCase{"2021-01-05 18:04:31 +01:00", models::Time{}},
        ReadCase{"2021-01-05 18:04:31.", models::Time{}}, ReadCase{"yesterday", models::Time{}}));

TEST(StoredTimeTest, TruncationDropsWhatAMicrosecondDoesNotHold) {
  // The fraction is cut, not rounded: 123456789 would round up to 123457000. The offset stays as
  // it was.
  EXPECT_EQ(TruncatedToMicroseconds(models::Time{1609869871, 123456789, 3600}),
            (models::Time{1609869871, 123456000, 3600}));
  EXPECT_EQ(TruncatedToMicroseconds(models::Time{1609869871, 999, 0}),
            (models::Time{1609869871, 0, 0}));
}

// A time read back in UTC is shown in the offset the zone had at that instant.
TEST(StoredTimeTest, LocalZoneFollowsTheInstant) {
  // A POSIX rule with summer time from the last Sunday of March to the last Sunday of October, so
  // the winter time below gets 3600 and the summer one 7200.
  ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  const models::Time winter{1609869871, 5000, 0};  // 2021-01-05
  const models::Time summer{1625504671, 0, 0};     // 2021-07-05
  EXPECT_EQ(InLocalZone(winter), (models::Time{1609869871, 5000, 3600}));
  EXPECT_EQ(InLocalZone(summer), (models::Time{1625504671, 0, 7200}));
  EXPECT_EQ(InLocalZone(models::Time{}), models::Time{});
}

// POSIX zone strings count hours west of UTC as positive, so "CET-1" is 3600 and "EST5" is -18000.
// "IST-5:30" covers an offset that is not a whole hour.
TEST(LocalTimeTest, OffsetFollowsTheZone) {
  for (const auto& [zone, offset] : std::vector<std::pair<const char*, int>>{
           {"UTC0", 0}, {"CET-1", 3600}, {"EST5", -18000}, {"IST-5:30", 19800}}) {
    ScopedTimeZone tz(zone);
    EXPECT_EQ(models::Time::Now().offset_seconds, offset) << zone;
  }
}

}  // namespace
}  // namespace pixvale::db
