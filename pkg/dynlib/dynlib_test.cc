/*
 * Loads the C library through Load() into a two-function table and checks one success and both
 * kinds of failure: a library that cannot be opened and a symbol it lacks.
 */
#include "pkg/dynlib/dynlib.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace pixvale::dynlib {
namespace {

// The slot types come from the real declarations, so the loaded pointers can be called with the
// right signatures.
struct Libc {
  decltype(&::strlen) strlen = nullptr;
  decltype(&::strcmp) strcmp = nullptr;
};

struct LoadCase {
  std::string name;
  const char* library;
  const char* second;  // the symbol looked up for Libc::strcmp
  std::string error;   // empty: loads
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
// bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, FillsTheTableOrNamesWhatIsMissing) {
  const LoadCase& c = GetParam();
  result::Result<Libc> libc = Load<Libc>(c.library, "owner", [&](Libc& table, auto find) {
    find("strlen", table.strlen);
    find(c.second, table.strcmp);
  });
  if (c.error.empty()) {
    ASSERT_TRUE(libc) << libc.error().message;
    // The pointers reach the library's functions.
    EXPECT_EQ(libc->strlen("four"), 4u);
    EXPECT_LT(libc->strcmp("a", "b"), 0);
    return;
  }
  ASSERT_FALSE(libc);
  EXPECT_EQ(libc.error().code, result::Errc::kInternal);
  // Only the start is compared, because the rest of a load failure is the dynamic loader's own
  // wording.
  EXPECT_EQ(libc.error().message.substr(0, c.error.size()), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, LoadTest,
    testing::Values(LoadCase{"Loads", "libc.so.6", "strcmp", ""},
                    LoadCase{"Absent", "libpixvale-absent.so.1", "strcmp",
                             "owner: cannot load libpixvale-absent.so.1: libpixvale-absent.so.1"},
                    LoadCase{"LacksAFunction", "libc.so.6", "pixvale_absent",
                             "owner: libc.so.6 has no function pixvale_absent"}),
    [](const testing::TestParamInfo<LoadCase>& p) { return p.param.name; });

}  // namespace
}  // namespace pixvale::dynlib
