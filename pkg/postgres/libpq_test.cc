#include "pkg/postgres/internal/libpq.h"

#include <string>

#include <gtest/gtest.h>

namespace pixvale::postgres {
namespace {

struct LoadCase {
  const char* library;
  std::string error;  // empty: loads, with every function found
};

class LoadLibpqTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadLibpqTest, LoadsTheLibraryOrSaysWhatIsMissing) {
  const LoadCase& c = GetParam();
  result::Result<Libpq> pq = LoadLibpq(c.library);
  if (c.error.empty()) {
    ASSERT_TRUE(pq) << pq.error().message;
    EXPECT_NE(pq->PQconnectdbParams, nullptr);
    EXPECT_NE(pq->PQtransactionStatus, nullptr);
    // A call through the table reaches the library: a null connection has no status.
    EXPECT_EQ(pq->PQstatus(nullptr), CONNECTION_BAD);
    return;
  }
  ASSERT_FALSE(pq);
  EXPECT_EQ(pq.error().code, result::Errc::kInternal);
  EXPECT_EQ(pq.error().message.substr(0, c.error.size()), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, LoadLibpqTest,
    testing::Values(LoadCase{"libpq.so.5", ""},
                    LoadCase{
                        "libpixvale-absent.so.5",
                        "postgres: cannot load libpixvale-absent.so.5: libpixvale-absent.so.5"},
                    // A library that opens but is not libpq.
                    LoadCase{"libc.so.6", "postgres: libc.so.6 has no function PQcancel"}));

TEST(SystemLibpqTest, LoadsOnceAndReturnsTheSameTable) {
  result::Result<const Libpq*> first = SystemLibpq();
  ASSERT_TRUE(first) << first.error().message;
  result::Result<const Libpq*> second = SystemLibpq();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
}

}  // namespace
}  // namespace pixvale::postgres
