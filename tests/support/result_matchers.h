#pragma once

// GoogleMock matchers for Result and Status, for tests. A failed match prints the error's code
// and message, or that a value was there, and never reads the wrong side of the Result:
//   ASSERT_THAT(user, IsOk());
//   EXPECT_THAT(device, HasErrc(Errc::kNotFound));
//   EXPECT_THAT(Half(4), IsOkAndHolds(2));

#include <string>
#include <string_view>
#include <utility>

#include <gmock/gmock.h>

#include "pkg/result/result.h"

namespace pixvale::result {

MATCHER(IsOk, negation ? "holds an error" : "holds a value") {
  if (arg.has_value()) return true;
  *result_listener << "holds error " << ErrcName(arg.error().code) << ": " << arg.error().message;
  return false;
}

MATCHER_P(HasErrc, code,
          std::string(negation ? "does not hold error " : "holds error ") +
              std::string(ErrcName(code))) {
  if (arg.has_value()) {
    *result_listener << "holds a value";
    return false;
  }
  *result_listener << "holds error " << ErrcName(arg.error().code) << ": " << arg.error().message;
  return arg.error().code == code;
}

MATCHER_P(IsOkAndHolds, inner,
          std::string(negation ? "holds no value that " : "holds a value that ") +
              ::testing::DescribeMatcher<decltype(*std::declval<const arg_type&>())>(inner,
                                                                                     negation)) {
  if (!arg.has_value()) {
    *result_listener << "holds error " << ErrcName(arg.error().code) << ": " << arg.error().message;
    return false;
  }
  return ::testing::ExplainMatchResult(inner, *arg, result_listener);
}

}  // namespace pixvale::result
