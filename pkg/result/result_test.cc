#include "pkg/result/result.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace pixvale::result {
namespace {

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

}  // namespace
}  // namespace pixvale::result
