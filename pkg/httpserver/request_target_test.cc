/*
 * Checks how request targets are split and decoded, and how decoded paths are encoded again. One
 * table drives the parser through accepted and rejected targets, while the encoder is checked by
 * direct comparisons.
 */
#include "pkg/httpserver/request_target.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/result_matchers.h"

namespace pixvale::httpserver {
namespace {
using ::pixvale::result::HasErrc;

// For a rejected target (`ok` false) `path` and `query` are not compared; the rows leave them
// empty.
struct TargetCase {
  const char* method;
  const char* target;
  bool ok;
  const char* path;
  const char* query;
};

class ParseTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ParseTargetTest, SplitsAndDecodes) {
  const TargetCase& c = GetParam();
  result::Result<Target> parsed = ParseTarget(c.method, c.target);
  // Must be fatal: the lines below read the parsed value, which exists only on success.
  ASSERT_EQ(parsed.has_value(), c.ok) << c.target;
  if (!c.ok) {
    EXPECT_THAT(parsed, HasErrc(result::Errc::kInvalidArgument));
    return;
  }
  EXPECT_EQ(parsed->path, c.path) << c.target;
  EXPECT_EQ(parsed->query, c.query) << c.target;
}

// Escapes are decoded exactly once: in "/%25%2541" each "%25" yields "%" and the "41" stays
// literal, giving "/%%41". The query keeps its escapes. An absolute target without a path yields
// an empty path, not "/".
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTargetTest,
    ::testing::Values(TargetCase{"GET", "/api/v1/Login", true, "/api/v1/Login", ""},
                      TargetCase{"GET", "/a?x=1&y=%41", true, "/a", "x=1&y=%41"},
                      TargetCase{"GET", "/a%2Fb", true, "/a/b", ""},
                      TargetCase{"GET", "/a%2fb%20c", true, "/a/b c", ""},
                      TargetCase{"GET", "/%41%42c%43", true, "/ABcC", ""},
                      TargetCase{"GET", "/%25%2541", true, "/%%41", ""},
                      TargetCase{"GET", "/a?", true, "/a", ""},
                      TargetCase{"GET", "http://example.com/p?q", true, "/p", "q"},
                      TargetCase{"GET", "http://example.com", true, "", ""},
                      TargetCase{"OPTIONS", "*", true, "*", ""},
                      TargetCase{"CONNECT", "example.com:443", true, "", ""},
                      TargetCase{"GET", "example.com:443", false, "", ""},
                      TargetCase{"GET", "relative/path", false, "", ""},
                      TargetCase{"GET", "/bad%zzescape", false, "", ""},
                      TargetCase{"GET", "/truncated%4", false, "", ""},
                      TargetCase{"GET", "/truncated%", false, "", ""},
                      TargetCase{"GET", "/a%41%2", false, "", ""}));

TEST(EscapePathTest, EncodesWhatMayNotStandInAPath) {
  EXPECT_EQ(EscapePath("/api/v1/Login"), "/api/v1/Login");
  EXPECT_EQ(EscapePath("/a b"), "/a%20b");
  // The line break is encoded as %0D%0A, while ":" and "=" stay raw.
  EXPECT_EQ(EscapePath("/x\r\nSet-Cookie: a=b"), "/x%0D%0ASet-Cookie:%20a=b");
  EXPECT_EQ(EscapePath("/q?#%"), "/q%3F%23%25");
  // Encoding works byte by byte, so this two-byte UTF-8 character becomes two escapes.
  EXPECT_EQ(EscapePath("/\xC3\xA9"), "/%C3%A9");
}

}  // namespace
}  // namespace pixvale::httpserver
