/*
 * Checks the matchers from three sides: what they match, what they print about the value they met,
 * and how they describe themselves. The results come from Half or are built from an Error
 * directly, and Explain captures the printed part without failing the test.
 */
#include "tests/support/result_matchers.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pixvale::result {
namespace {

using ::testing::DescribeMatcher;
using ::testing::Eq;
using ::testing::Matcher;

Result<int> Half(int n) {
  if (n % 2 != 0) return Error{Errc::kInvalidArgument, "odd"};
  return n / 2;
}

// What a failed EXPECT_THAT prints after "Actual: ...".
template <typename T>
std::string Explain(const Matcher<const T&>& matcher, const T& value) {
  ::testing::StringMatchResultListener listener;
  // The verdict is dropped on purpose; Matches is checked separately, and only the text matters
  // here.
  matcher.MatchAndExplain(value, &listener);
  return listener.str();
}

struct Case {
  Result<int> value;
  bool is_ok;
  bool has_invalid_argument;
  bool holds_two;
  std::string explanation;  // of IsOk() for errors, of HasErrc for values
};

TEST(MatchersTest, MatchOnlyTheirSideAndSayWhatTheyFound) {
  // Half(6) holds 3, which tells a matcher of any value from one that wants 2. The kNotFound row
  // does the same for errors: it is an error, yet not the one HasErrc asks for.
  const Case cases[] = {
      {Half(4), true, false, true, "holds a value"},
      {Half(6), true, false, false, "holds a value"},
      {Half(3), false, true, false, "holds error kInvalidArgument: odd"},
      {Error{Errc::kNotFound, "record not found"}, false, false, false,
       "holds error kNotFound: record not found"},
  };
  // Fixing the argument type turns these polymorphic matchers into objects with Matches, which can
  // be used again for each row.
  const Matcher<const Result<int>&> is_ok = IsOk();
  const Matcher<const Result<int>&> invalid = HasErrc(Errc::kInvalidArgument);
  const Matcher<const Result<int>&> holds_two = IsOkAndHolds(2);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(is_ok.Matches(c.value), c.is_ok) << "case " << i;
    EXPECT_EQ(invalid.Matches(c.value), c.has_invalid_argument) << "case " << i;
    EXPECT_EQ(holds_two.Matches(c.value), c.holds_two) << "case " << i;
    // For a value the text is taken from HasErrc, because IsOk matches there and prints nothing.
    if (c.is_ok) {
      EXPECT_EQ(Explain(invalid, c.value), c.explanation) << "case " << i;
    } else {
      EXPECT_EQ(Explain(is_ok, c.value), c.explanation) << "case " << i;
      EXPECT_EQ(Explain(holds_two, c.value), c.explanation) << "case " << i;
      // HasErrc names the error even when it matches, so the same text is expected for Half(3),
      // where `invalid` holds.
      EXPECT_EQ(Explain(invalid, c.value), c.explanation) << "case " << i;
    }
  }
}

// A Status carries no value to look into, so only IsOk and HasErrc are tried on it, each also
// under Not.
TEST(MatchersTest, WorkOnStatus) {
  const Status ok = Ok();
  const Status failed = Error{Errc::kUnavailable, "no disk"};
  EXPECT_THAT(ok, IsOk());
  EXPECT_THAT(failed, ::testing::Not(IsOk()));
  EXPECT_THAT(failed, HasErrc(Errc::kUnavailable));
  EXPECT_THAT(failed, ::testing::Not(HasErrc(Errc::kInternal)));
  EXPECT_THAT(ok, ::testing::Not(HasErrc(Errc::kUnavailable)));
  EXPECT_EQ(Explain(Matcher<const Status&>(IsOk()), failed), "holds error kUnavailable: no disk");
}

TEST(MatchersTest, DescribeWhatTheyExpect) {
  EXPECT_EQ(DescribeMatcher<const Result<int>&>(IsOk()), "holds a value");
  // The second argument asks for the negated description, the wording a failed Not(IsOk()) uses.
  EXPECT_EQ(DescribeMatcher<const Result<int>&>(IsOk(), true), "holds an error");
  EXPECT_EQ(DescribeMatcher<const Result<int>&>(HasErrc(Errc::kNotFound)), "holds error kNotFound");
  EXPECT_EQ(DescribeMatcher<const Result<int>&>(IsOkAndHolds(Eq(2))),
            "holds a value that is equal to 2");
}

}  // namespace
}  // namespace pixvale::result
