/*
 * Checks where Clip cuts a text, what it appends and which limit it uses by default.
 */
#include "pkg/log/clip.h"

#include <string>

#include <gtest/gtest.h>

namespace pixvale::log {
namespace {

TEST(ClipTest, KeepsShortTextsAndCutsLongOnesAtASequenceStart) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string want;
  };
  const std::string e_acute = "\xc3\xa9";
  const std::string euro = "\xe2\x82\xac";
  // In "a" + euro + "b" the euro sign fills bytes 1 to 3. Limits 2 and 3 both land on a
  // continuation byte and back up to byte 1, keeping "a"; at limit 4 the next byte is "b", so the
  // whole sign stays.
  const Case cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd...[cut, 5 bytes in all]"},
      {"ab" + e_acute, 4, "ab" + e_acute},
      {"abc" + e_acute, 4, "abc...[cut, 5 bytes in all]"},
      {"a" + euro + "b", 2, "a...[cut, 5 bytes in all]"},
      {"a" + euro + "b", 3, "a...[cut, 5 bytes in all]"},
      {"a" + euro + "b", 4, "a" + euro + "...[cut, 5 bytes in all]"},
      // Stray continuation bytes are no sequence to keep whole: at most three are given up.
      {std::string(8, '\x80'), 5, std::string(2, '\x80') + "...[cut, 8 bytes in all]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Clip(c.text, c.limit), c.want);
  }
}

TEST(ClipTest, DefaultLimitIsOneKibibyte) {
  const std::string exact(kClipLimit, 'n');
  EXPECT_EQ(Clip(exact), exact);
  // 1 << 20 is the 1048576 that the suffix must report.
  const std::string huge(1 << 20, 'n');
  EXPECT_EQ(Clip(huge), exact + "...[cut, 1048576 bytes in all]");
}

}  // namespace
}  // namespace pixvale::log
