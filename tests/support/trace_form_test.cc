/*
 * Feeds literal trace text through NormaliseTrace and compares whole strings, covering both
 * replaced and untouched forms.
 */
#include "tests/support/trace_form.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pixvale::tests {
namespace {

struct TraceCase {
  std::string text;
  std::string normalised;
};

// The elapsed form needs a digit after the bracket and exactly three decimals: [12.34ms] has two,
// [12.3456ms] four, and [.345ms] starts with a dot, so all three stay.
TEST(NormaliseTraceTest, ReplacesOnlyTheStampAndTheElapsedTime) {
  const std::vector<TraceCase> cases = {
      {"\r\n2027/01/01 21:00:59 a.cc:3 [12.345ms] [rows:1] SELECT 1\n",
       "\r\n<stamp> a.cc:3 [<ms>] [rows:1] SELECT 1\n"},
      {"\r\n2027/01/01 21:00:59 x\r\n2027/01/02 00:00:00 y [0.001ms]",
       "\r\n<stamp> x\r\n<stamp> y [<ms>]"},
      // Not those forms: left as they are, so that a comparison fails.
      {"2027/01/01 21:00:59 no line break first", "2027/01/01 21:00:59 no line break first"},
      {"\r\n2027-01-01 21:00:59 x", "\r\n2027-01-01 21:00:59 x"},
      {"[12.34ms] [12.3456ms] [rows:1] [.345ms]", "[12.34ms] [12.3456ms] [rows:1] [.345ms]"},
  };
  // EXPECT lets later cases run after a mismatch.
  for (const TraceCase& c : cases) EXPECT_EQ(NormaliseTrace(c.text), c.normalised) << c.text;
}

}  // namespace
}  // namespace pixvale::tests
