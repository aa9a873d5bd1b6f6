/*
 * Checks the text helpers against tables of inputs and exact outputs, chosen mostly at the edges
 * where a rule changes. Writes go through a real pipe and are read back, and the local stamp is
 * parsed and compared with the clock under a temporary TZ. The escaping tests are parameterized,
 * so one body runs for each text, and for AppendEscaped() for each pairing of text and mode. TZ is
 * state of the whole process, so the stamp test restores it when it ends.
 */
#include "pkg/textio/textio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <gtest/gtest.h>

#include "pkg/textio/scoped_time_zone.h"
#include "tests/support/result_matchers.h"

namespace pixvale::textio {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;

struct CaseCompare {
  std::string_view a;
  std::string_view b;
  bool equal;
};

// The neighbours matter because '@' (0x40) and '`' (0x60) differ in the same bit, 0x20, as 'A' and
// 'a'. A comparison that just ignored that bit would call them equal, and likewise 0xC4 and 0xE4.
TEST(EqualsIgnoreCaseTest, FoldsOnlyAsciiLetters) {
  const CaseCompare cases[] = {
      {"Content-Length", "content-length", true},
      {"CONTENT-LENGTH", "content-length", true},
      {"", "", true},
      {"Date", "Dates", false},
      {"a", "b", false},
      // '@' and '`' sit next to 'A' and 'a'; '[' and '{' next to 'Z' and 'z'.
      {"@", "`", false},
      {"[", "{", false},
      // Latin-1 and UTF-8 capitals are not ASCII and stay as they are.
      {"\xC4", "\xE4", false},
      {"\xC3\x84", "\xC3\xA4", false},
  };
  // Both orders are tried, so folding only one of the arguments would fail.
  for (const CaseCompare& c : cases) {
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(AsciiLowerTest, LowersAsciiCapitalsAndKeepsEveryOtherByte) {
  EXPECT_EQ(AsciiLower("Mozilla/5.0 (iPhone) AZ az @[`{"), "mozilla/5.0 (iphone) az az @[`{");
  // The length 5 is given because the zero byte would otherwise end the literal; the capital after
  // it must still be lowered.
  EXPECT_EQ(AsciiLower(std::string_view("\xC4\xC3\x84\0X", 5)), std::string("\xC4\xC3\x84\0x", 5));
}

// `expected` without a value means the bytes must be refused; otherwise it holds the code point
// and the number of bytes used.
struct DecodeCase {
  std::string_view bytes;
  std::optional<Utf8Sequence> expected;
};

// The accepted cases sit at the ends of each length's range, the refused ones just beyond. E0 A0
// 80 is 0x20 << 6 = 0x800, the first to need three bytes, while E0 9F BF would give 0x7FF, which
// fits in two. F4 90 80 80 would give 0x110000, one past the last code point.
TEST(DecodeUtf8Test, AcceptsExactlyTheWellFormedSequences) {
  const DecodeCase cases[] = {
      {"A", Utf8Sequence{U'A', 1}},
      {std::string_view("\0", 1), Utf8Sequence{0, 1}},
      {"\x7F", Utf8Sequence{0x7F, 1}},
      {"\xC2\x80", Utf8Sequence{0x80, 2}},
      {"\xDF\xBF", Utf8Sequence{0x7FF, 2}},
      {"\xE0\xA0\x80", Utf8Sequence{0x800, 3}},
      {"\xED\x9F\xBF", Utf8Sequence{0xD7FF, 3}},
      {"\xEE\x80\x80", Utf8Sequence{0xE000, 3}},
      {"\xEF\xBF\xBF", Utf8Sequence{0xFFFF, 3}},
      {"\xF0\x90\x80\x80", Utf8Sequence{0x10000, 4}},
      {"\xF4\x8F\xBF\xBF", Utf8Sequence{0x10FFFF, 4}},
      {"\xC3\xA4rger", Utf8Sequence{0xE4, 2}},  // only the first sequence counts
      {"", std::nullopt},
      {"\x80", std::nullopt},              // stray continuation
      {"\xC0\x80", std::nullopt},          // overlong
      {"\xC1\xBF", std::nullopt},          // overlong
      {"\xE0\x9F\xBF", std::nullopt},      // overlong
      {"\xF0\x8F\xBF\xBF", std::nullopt},  // overlong
      {"\xED\xA0\x80", std::nullopt},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // above U+10FFFF
      {"\xF5\x80\x80\x80", std::nullopt},  // no such lead
      {"\xFF", std::nullopt},              // no such lead
      {"\xE2\x82", std::nullopt},          // truncated
      {"\xF0\x9F\x98", std::nullopt},      // truncated
      {"\xE2\x28\xA1", std::nullopt},      // second byte no continuation
      {"\xE2\x82\x28", std::nullopt},      // third byte no continuation
      {"\xF0\x9F\x98\xC0", std::nullopt},  // fourth byte no continuation
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::optional<Utf8Sequence> got = DecodeUtf8(cases[i].bytes);
    // Stops the test on a mismatch, since the lines below read both values.
    ASSERT_EQ(got.has_value(), cases[i].expected.has_value()) << "case " << i;
    if (!got) continue;
    // Compared as integers, so that a failure shows the code points as numbers.
    EXPECT_EQ(static_cast<std::uint32_t>(got->code_point),
              static_cast<std::uint32_t>(cases[i].expected->code_point))
        << "case " << i;
    EXPECT_EQ(got->length, cases[i].expected->length) << "case " << i;
  }
}

TEST(CountCodePointsTest, CountsEveryByteButContinuations) {
  EXPECT_EQ(CountCodePoints(""), 0u);
  EXPECT_EQ(CountCodePoints("plain"), 5u);
  // Eleven bytes but six characters: three of one byte, two of two bytes and one of four.
  EXPECT_EQ(CountCodePoints("gr\u00fc\u00df \U0001F600"), 6u);
  // Invalid leads count as one each; stray continuations do not count.
  EXPECT_EQ(CountCodePoints("\xFF\xFE\x80\x80"), 2u);
}

// Owns both ends of a pipe. It cannot be copied, as two owners would close the same descriptors.
class Pipe {
 public:
  // EXPECT rather than ASSERT, because a fatal assertion returns from its function, which a
  // constructor does not allow.
  Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    CloseWriteEnd();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int write_end() const { return fds_[1]; }
  // The -1 makes a second call do nothing. The destructor calls this again after a test has closed
  // the end itself, and by then the number could belong to another file.
  void CloseWriteEnd() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  // Everything written, once the write end is closed.
  std::string ReadAll() {
    std::string out;
    char buffer[4096];
    for (;;) {
      // Gives 0 only when no write end is open, so calling this with the write end still open
      // would block. An error also ends the loop, with what was read so far.
      const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(WriteAllTest, WritesEveryByte) {
  Pipe pipe;
  std::string text = "line one\nline two\n";
  // A writer that measured the text as a C string would stop here and lose the last 17 bytes.
  text.push_back('\0');
  text.append("after a zero byte");
  ASSERT_THAT(WriteAll(pipe.write_end(), text), IsOk());
  // An empty write must succeed and add nothing, which the comparison at the end confirms. All 36
  // bytes fit in the pipe's buffer, so no reader is needed yet.
  ASSERT_THAT(WriteAll(pipe.write_end(), ""), IsOk());
  pipe.CloseWriteEnd();
  EXPECT_EQ(pipe.ReadAll(), text);
}

TEST(WriteAllTest, ReportsTheSystemErrorAsUnavailable) {
  Pipe pipe;
  // A duplicate closed at once gives a number that was valid a moment ago and now names no open
  // file, so the write fails with EBADF. The pipe keeps its own descriptor.
  const int fd = ::dup(pipe.write_end());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::close(fd), 0);
  const result::Status written = WriteAll(fd, "lost");
  ASSERT_THAT(written, HasErrc(result::Errc::kUnavailable));
  EXPECT_EQ(written.error().message, "write: Bad file descriptor");
}

TEST(LocalStampTest, IsTheCurrentTimeInTheLocalZone) {
  // Five and a half hours east of UTC: a stamp in UTC or off by the half hour cannot match.
  ScopedTimeZone zone("XYZ-05:30");
  // The stamp has whole seconds, so its instant must lie between these two readings, both
  // included.
  const std::time_t before = std::time(nullptr);
  const std::string stamp = LocalStamp();
  const std::time_t after = std::time(nullptr);

  std::tm fields{};
  char rest = 0;
  ASSERT_EQ(stamp.size(), 19u) << stamp;
  // The final %c would match any character after the seconds and make the count 7, so 6 means that
  // nothing follows.
  ASSERT_EQ(std::sscanf(stamp.c_str(), "%4d/%2d/%2d %2d:%2d:%2d%c", &fields.tm_year, &fields.tm_mon,
                        &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &rest),
            6)
      << stamp;
  // tm counts years from 1900 and months from 0.
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  // timegm() takes the local fields as if they were UTC, which is 19800 seconds too late for this
  // zone; taking them off gives the true instant.
  const std::time_t shown = ::timegm(&fields) - (5 * 3600 + 30 * 60);
  EXPECT_GE(shown, before) << stamp;
  EXPECT_LE(shown, after) << stamp;
}

// Shared by both escaping suites. The texts are std::string, so that they can hold zero bytes.
struct EscapeCase {
  std::string text;
  std::string escaped;
};

class EscapeControlsTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControlsTest, EscapesControlsAndKeepsEverythingElse) {
  EXPECT_EQ(EscapeControls(GetParam().text), GetParam().escaped);
}

// The bytes C2 9B are the character U+009B and get escaped, while a bare 9B is invalid UTF-8 and
// stays. The no-break space and U+2028 stay too, as they are no control characters.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeControlsTest,
    testing::Values(
        EscapeCase{"plain text", "plain text"},
        EscapeCase{"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
        EscapeCase{"\x1b[31mred", "\\x1b[31mred"}, EscapeCase{std::string("a\0b", 3), "a\\x00b"},
        EscapeCase{"\x1f\x7f", "\\x1f\\x7f"},
        // C1 controls as code points; the same bytes outside a sequence are no character.
        EscapeCase{"\xc2\x80\xc2\x9b\xc2\x9f", "\\u0080\\u009b\\u009f"},
        EscapeCase{"\x9b\xff", "\x9b\xff"},
        EscapeCase{"\xc2\xa0 caf\xc3\xa9 \xe2\x80\xa8", "\xc2\xa0 caf\xc3\xa9 \xe2\x80\xa8"},
        EscapeCase{"quote \" back \\ '", "quote \" back \\ '"}));

class AppendEscapedTest : public testing::TestWithParam<std::tuple<EscapeCase, Escaping>> {};

TEST_P(AppendEscapedTest, EscapesAsTheLogWrites) {
  const auto& [escape, escaping] = GetParam();
  // The text already there must survive, which shows that the function appends.
  std::string out = "x";
  AppendEscaped(out, escape.text, escaping);
  EXPECT_EQ(out, "x" + escape.escaped);
}

// F3 B0 80 80 is U+F0000, above U+FFFF, so it takes the eight-digit form.
INSTANTIATE_TEST_SUITE_P(
    Quoted, AppendEscapedTest,
    testing::Combine(
        testing::Values(EscapeCase{"plain", "plain"},
                        EscapeCase{"quote \" back \\", "quote \\\" back \\\\"},
                        EscapeCase{"\x1b[0m\n", "\\x1b[0m\\n"}, EscapeCase{"\xff!", "\\xff!"},
                        // A no-break space, a line separator, private use and a plane-15
                        // character do not print; a letter with an accent does.
                        EscapeCase{"\xc2\xa0\xe2\x80\xa8\xee\x80\x80\xf3\xb0\x80\x80 caf\xc3\xa9",
                                   "\\u00a0\\u2028\\ue000\\U000f0000 caf\xc3\xa9"}),
        testing::Values(Escaping::kQuoted)));

// Quotes, backslashes and non-printing spaces, escaped in the quoted suite, pass unchanged here;
// controls and invalid bytes are escaped in both.
INSTANTIATE_TEST_SUITE_P(
    Terminal, AppendEscapedTest,
    testing::Combine(testing::Values(EscapeCase{"quote \" back \\", "quote \" back \\"},
                                     EscapeCase{"\x1b[0m\n", "\\x1b[0m\\n"},
                                     EscapeCase{"\xff!", "\\xff!"},
                                     EscapeCase{"\xc2\xa0\xe2\x80\xa8", "\xc2\xa0\xe2\x80\xa8"}),
                     testing::Values(Escaping::kTerminal)));

struct StampCase {
  std::int64_t seconds;
  std::int32_t nanos;
  std::int32_t offset;
  RFC3339Form form;
  std::string text;
};

// 1609869871 is 18:04:31 UTC, so an offset of 3600 shows 19:04:31 and one of -19800 shows
// 12:34:31. 120 nanoseconds are .000000120, written without the last zero. The second -1 must
// round down to the day before 1970, at 23:59:59.
TEST(FormatRFC3339Test, WritesEveryPartInTheTimesOwnZone) {
  const StampCase cases[] = {
      {0, 0, 0, {}, "1970-01-01T00:00:00Z"},
      {1609869871, 500000000, 3600, {}, "2021-01-05T19:04:31.5+01:00"},
      {1609869871, 120, -(5 * 3600 + 30 * 60), {}, "2021-01-05T12:34:31.00000012-05:30"},
      {1609869871, 0, 0, {.separator = ' ', .utc_as_z = false}, "2021-01-05 18:04:31+00:00"},
      // Nanoseconds past a second carry into it, across midnight and the year.
      {1609459199, 1500000000, 0, {}, "2021-01-01T00:00:00.5Z"},
      {-62135596800, 0, 0, {}, "0001-01-01T00:00:00Z"},
      {-1, 0, 0, {}, "1969-12-31T23:59:59Z"},
  };
  for (const StampCase& c : cases) {
    EXPECT_EQ(FormatRFC3339(c.seconds, c.nanos, c.offset, c.form), c.text) << c.text;
  }
}

}  // namespace
}  // namespace pixvale::textio
