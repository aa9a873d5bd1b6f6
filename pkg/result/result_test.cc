/*
 * Checks both states of Result<T> and Status through a small fallible function, then the reads
 * that must kill the process. The ordinary cases run in the test process. The misuse cases form a
 * table that one parameterised death test walks, so a new wrong read needs just another row.
 */
#include "pkg/result/result.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace pixvale::result {
namespace {

// Feeds both states from one input: an even number gives a value, as 4 gives 2, and an odd one
// such as 3 gives kInvalidArgument with "odd". Both returns rely on Result's implicit
// constructors.
Result<int> Half(int n) {
  if (n % 2 != 0) return Error{Errc::kInvalidArgument, "odd"};
  return n / 2;
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> ok = Half(4);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 2);

  Result<int> bad = Half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, Errc::kInvalidArgument);
  EXPECT_EQ(bad.error().message, "odd");
}

TEST(ResultTest, MovesOutMoveOnlyValues) {
  Result<std::unique_ptr<std::string>> r = std::make_unique<std::string>("x");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r.value(), "x");
  // The std::move selects the rvalue operator*, which yields T&&. A plain *r would be an lvalue,
  // and unique_ptr has no copy constructor to take it.
  std::unique_ptr<std::string> taken = *std::move(r);
  EXPECT_EQ(*taken, "x");
}

TEST(ResultTest, StatusDefaultsToOk) {
  Status ok = Ok();
  EXPECT_TRUE(ok);
  Status failed = Error{Errc::kNotFound, "record not found"};
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, Errc::kNotFound);
}

struct MisuseCase {
  std::string name;
  // A plain function pointer, so the lambdas in the table must capture nothing.
  void (*misuse)();
  std::string says;  // a regular expression for the line on standard error
};

class MisuseTest : public testing::TestWithParam<MisuseCase> {};

// Holds in the release build as in the others: no assert stands in for the check.
TEST_P(MisuseTest, PrintsWhatHappenedAndAborts) {
  // The statement runs in a child process, so its abort leaves the test runner alive; the pattern
  // is searched for in the child's standard error.
  EXPECT_DEATH(GetParam().misuse(), GetParam().says);
}

// Parentheses are escaped because the pattern would otherwise take them as a group. The two reads
// of an error from a success expect no parenthesised part, since no error is held to print. The
// last argument names each test after its row, so names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Reads, MisuseTest,
    testing::Values(MisuseCase{"ValueOfError", [] { (void)Half(3).value(); },
                               "misuse of result::Result: value read while it holds an error "
                               "\\(kInvalidArgument: odd\\)"},
                    MisuseCase{"DereferenceOfError", [] { (void)*Half(5); },
                               "value read while it holds an error \\(kInvalidArgument: odd\\)"},
                    MisuseCase{
                        "MemberOfError",
                        [] {
                          Result<std::string> text = Error{Errc::kNotFound, "record not found"};
                          (void)text->size();
                        },
                        "value read while it holds an error \\(kNotFound: record not found\\)"},
                    MisuseCase{"ErrorOfValue", [] { (void)Half(4).error(); },
                               "misuse of result::Result: error read while it holds a value"},
                    MisuseCase{"StatusValueOfError",
                               [] {
                                 const Status failed = Error{Errc::kUnavailable, "busy"};
                                 failed.value();
                               },
                               "value read while it holds an error \\(kUnavailable: busy\\)"},
                    MisuseCase{"StatusErrorOfOk", [] { (void)Ok().error(); },
                               "error read while it holds a value"}),
    [](const testing::TestParamInfo<MisuseCase>& param) { return param.param.name; });

}  // namespace
}  // namespace pixvale::result
