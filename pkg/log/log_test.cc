/*
 * Checks how log entries become text and where that text goes. The formatter tests build an Entry
 * at a fixed instant and compare the exact line. The logger tests point standard error at a
 * redirect, log through the process-wide formatter and read the text back, and the LoggerTest
 * fixture restores that formatter afterwards. The capture tests read entries instead of text, and
 * the fatal tests run in a child process because the call ends it.
 */
#include "pkg/log/log.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/log/capture.h"
#include "pkg/log/fd_redirect.h"
#include "pkg/textio/scoped_time_zone.h"
#include "tests/support/result_matchers.h"

namespace pixvale::log {
namespace {

using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;
using textio::ScopedTimeZone;

using ::testing::ElementsAre;

// 2021-01-18T12:34:56.7Z
Time FixedTime(std::int32_t offset_seconds = 0) {
  using namespace std::chrono;
  // The offset does not move the instant, only how it is written. The 700 ms expose a formatter
  // that rounds: it would write :57 instead of :56.
  return Time{sys_days{2021y / January / 18} + 12h + 34min + 56s + 700ms, offset_seconds};
}

// Colours are forced off so that the expected text does not depend on the formatter's own choice.
// After a failed Format the empty string makes the caller's comparison fail too.
std::string PlainLine(Level level, std::string message) {
  TextFormatter formatter;
  formatter.ForceColoursForTest(false);
  auto line = formatter.Format(Entry{FixedTime(), level, std::move(message)});
  EXPECT_THAT(line, IsOk());
  return line ? *line : std::string();
}

std::string ColouredLine(Level level, std::string message) {
  TextFormatter formatter;
  formatter.ForceColoursForTest(true);
  auto line = formatter.Format(Entry{FixedTime(), level, std::move(message)});
  EXPECT_THAT(line, IsOk());
  return line ? *line : std::string();
}

// Puts the process-wide formatter back to the default form after a test replaced it.
class LoggerTest : public ::testing::Test {
 protected:
  // Runs after the test body, when a CountingFormatter's counter, a local of that body, is already
  // gone. Nothing may log in between, or the count would go through a dead pointer.
  ~LoggerTest() override {
    SetFormatter(std::make_unique<UTCFormatter>(std::make_unique<TextFormatter>(true)));
  }
};

struct QuotingCase {
  std::string message;
  std::string written;
};

class PlainQuotingTest : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(PlainQuotingTest, WritesMessageBareOrQuoted) {
  EXPECT_EQ(PlainLine(Level::kInfo, GetParam().message),
            "time=\"2021-01-18T12:34:56Z\" level=info msg=" + GetParam().written + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, PlainQuotingTest,
    ::testing::Values(
        QuotingCase{"Starting Pixvale", R"("Starting Pixvale")"}, QuotingCase{"word", "word"},
        QuotingCase{"Az09-._/@^+", "Az09-._/@^+"}, QuotingCase{"a:b", R"("a:b")"},
        QuotingCase{"a=b", R"("a=b")"}, QuotingCase{"say \"hi\"", R"("say \"hi\"")"},
        QuotingCase{"C:\\dir", R"("C:\\dir")"},
        QuotingCase{"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"}, QuotingCase{"done\n", R"("done\n")"},
        QuotingCase{std::string("\x00\x01\x1b[31m\x1f\x7f", 9), R"("\x00\x01\x1b[31m\x1f\x7f")"},
        QuotingCase{"bad\xff\xfe", R"("bad\xff\xfe")"}, QuotingCase{"cut\xc3(", R"("cut\xc3(")"},
        QuotingCase{"overlong\xc0\xaf", R"("overlong\xc0\xaf")"},
        QuotingCase{"surrogate\xed\xa0\x80", R"("surrogate\xed\xa0\x80")"},
        QuotingCase{"beyond\xf4\x90\x80\x80", R"("beyond\xf4\x90\x80\x80")"},
        QuotingCase{"h\xc3\xa9llo", "\"h\xc3\xa9llo\""},
        QuotingCase{"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
        QuotingCase{"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        QuotingCase{"\xef\xbf\xbd", "\"\xef\xbf\xbd\""}, QuotingCase{"c1\xc2\x85", R"("c1\u0085")"},
        QuotingCase{"nbsp\xc2\xa0", R"("nbsp\u00a0")"},
        QuotingCase{"zwsp\xe2\x80\x8b", R"("zwsp\u200b")"},
        QuotingCase{"rtl\xe2\x80\xae", R"("rtl\u202e")"},
        QuotingCase{"unassigned\xcd\xb8", R"("unassigned\u0378")"},
        QuotingCase{"tag\xf3\xa0\x80\x81", R"("tag\U000e0001")"},
        QuotingCase{"private\xf4\x8f\xbf\xbd", R"("private\U0010fffd")"}));

TEST(TextFormatterTest, EmptyMessageHasNoMsgPair) {
  EXPECT_EQ(PlainLine(Level::kWarning, ""), "time=\"2021-01-18T12:34:56Z\" level=warning\n");
}

TEST(TextFormatterTest, PlainLevelNames) {
  const std::vector<std::pair<Level, std::string>> cases = {
      {Level::kPanic, "panic"},     {Level::kFatal, "fatal"}, {Level::kError, "error"},
      {Level::kWarning, "warning"}, {Level::kInfo, "info"},   {Level::kDebug, "debug"},
      {Level::kTrace, "trace"}};
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(PlainLine(level, "x"), "time=\"2021-01-18T12:34:56Z\" level=" + name + " msg=x\n");
  }
}

struct ColouredCase {
  Level level;
  std::string message;
  std::string written;  // between "] " and the final line feed
};

class ColouredTest : public ::testing::TestWithParam<ColouredCase> {};

TEST_P(ColouredTest, WritesPaddedEscapedMessage) {
  // Indexed by the level's value minus one, so the lookup relies on kFatal to kInfo being 1 to 4.
  // A case with another level would read outside the array.
  const std::string prefixes[] = {"\x1b[31mFATA", "\x1b[31mERRO", "\x1b[33mWARN", "\x1b[36mINFO"};
  const std::string& prefix = prefixes[static_cast<int>(GetParam().level) - 1];
  EXPECT_EQ(ColouredLine(GetParam().level, GetParam().message),
            prefix + "\x1b[0m[2021-01-18T12:34:56Z] " + GetParam().written + "\n");
}

const std::string k50 = "0123456789012345678901234567890123456789abcdefghij";

// Messages are padded to 44 characters and one space follows: "boom" takes 4 + 41 = 45. Width is
// counted after escaping and in characters, so the last case has nine bytes but counts as 7 and
// gets 38 spaces. One final line feed is dropped; one before it is escaped. Quotes and backslashes
// stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Messages, ColouredTest,
    ::testing::Values(
        ColouredCase{Level::kInfo, "Starting Pixvale", "Starting Pixvale" + std::string(29, ' ')},
        ColouredCase{Level::kFatal, "boom", "boom" + std::string(41, ' ')},
        ColouredCase{Level::kError, "", std::string(45, ' ')},
        ColouredCase{Level::kWarning, k50, k50 + " "},
        ColouredCase{Level::kInfo, k50.substr(0, 44), k50.substr(0, 44) + " "},
        ColouredCase{Level::kInfo, "done\n", "done" + std::string(41, ' ')},
        ColouredCase{Level::kInfo, "two\n\n", "two\\n" + std::string(40, ' ')},
        ColouredCase{Level::kInfo, "say \"hi\" \\", "say \"hi\" \\" + std::string(35, ' ')},
        ColouredCase{Level::kWarning, "[auth] User not found: a\nb\x1b[2J\t\r\x07",
                     "[auth] User not found: a\\nb\\x1b[2J\\t\\r\\a" + std::string(5, ' ')},
        ColouredCase{Level::kInfo, "c1\xc2\x9b bad\x9b del\x7f",
                     "c1\\u009b bad\\x9b del\\x7f" + std::string(21, ' ')},
        ColouredCase{Level::kInfo, "h\xc3\xa9llo \xc2\xa0",
                     "h\xc3\xa9llo \xc2\xa0" + std::string(38, ' ')}));

TEST(TextFormatterTest, TimestampKeepsOffsetAndTruncatesSeconds) {
  TextFormatter formatter;
  formatter.ForceColoursForTest(false);
  // The date moves with the shifted clock: 12:34:56 less 13 hours is 23:34:56 on the 17th.
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {0, "2021-01-18T12:34:56Z"},
      {5 * 3600 + 30 * 60, "2021-01-18T18:04:56+05:30"},
      {-5 * 3600, "2021-01-18T07:34:56-05:00"},
      {-13 * 3600, "2021-01-17T23:34:56-13:00"}};
  for (const auto& [offset, stamp] : cases) {
    auto line = formatter.Format(Entry{FixedTime(offset), Level::kInfo, "x"});
    ASSERT_THAT(line, IsOk());
    EXPECT_EQ(*line, "time=\"" + stamp + "\" level=info msg=x\n");
  }
  using namespace std::chrono;
  Time last_nanosecond{sys_days{1999y / December / 31} + 23h + 59min + 59s + 999999999ns, 0};
  auto line = formatter.Format(Entry{last_nanosecond, Level::kInfo, "x"});
  ASSERT_THAT(line, IsOk());
  EXPECT_EQ(*line, "time=\"1999-12-31T23:59:59Z\" level=info msg=x\n");
}

TEST(UTCFormatterTest, RewritesTheOffsetToUtc) {
  // Colours must be set before the move, which leaves `inner` null and the wrapper owning the
  // formatter.
  auto inner = std::make_unique<TextFormatter>(true);
  inner->ForceColoursForTest(false);
  UTCFormatter formatter(std::move(inner));
  auto line = formatter.Format(Entry{FixedTime(-8 * 3600), Level::kInfo, "x"});
  ASSERT_THAT(line, IsOk());
  // The same instant: the offset only changes how it is written.
  EXPECT_EQ(*line, "time=\"2021-01-18T12:34:56Z\" level=info msg=x\n");
}

// Fails on every call, so tests can follow its error through the UTC wrapper, the logger and
// Fatal.
class FailingFormatter : public Formatter {
 public:
  result::Result<std::string> Format(const Entry&) override {
    return result::Error{result::Errc::kInternal, "no reader"};
  }
};

TEST(UTCFormatterTest, PassesTheWrappedErrorOn) {
  UTCFormatter formatter(std::make_unique<FailingFormatter>());
  auto line = formatter.Format(Entry{FixedTime(), Level::kInfo, "x"});
  ASSERT_THAT(line, HasErrc(result::Errc::kInternal));
  EXPECT_EQ(line.error().message, "no reader");
}

TEST_F(LoggerTest, EntriesCarryLocalOffsetAndAreWrittenInUtc) {
  // POSIX zone strings count west as positive, so -05:30 is five and a half hours ahead of UTC.
  // The nonzero offset lets the test tell UTC output from local time.
  ScopedTimeZone zone("XST-05:30");
  EXPECT_EQ(Now().utc_offset_seconds, 5 * 3600 + 30 * 60);

  FdRedirect stderr_file(STDERR_FILENO);
  const std::time_t before = std::time(nullptr);
  Info("Starting Pixvale");
  const std::time_t after = std::time(nullptr);

  const std::string written = stderr_file.Finish();
  // time="YYYY-MM-DDTHH:MM:SSZ" level=info msg="Starting Pixvale"
  ASSERT_EQ(written.size(), 62u) << written;
  EXPECT_EQ(written.substr(0, 6), "time=\"");
  // The key and opening quote take 6 characters and the time 19, so the rest starts at 25. The
  // size check must come first, since substr throws on a start past the end.
  EXPECT_EQ(written.substr(25), "Z\" level=info msg=\"Starting Pixvale\"\n");
  std::tm parsed{};
  const char* end = ::strptime(written.c_str() + 6, "%Y-%m-%dT%H:%M:%S", &parsed);
  ASSERT_EQ(end, written.c_str() + 25) << written;
  // timegm reads the fields as UTC; mktime would apply the test's zone and be off by 19800
  // seconds.
  const std::time_t stamp = ::timegm(&parsed);
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
}

class CountingFormatter : public Formatter {
 public:
  explicit CountingFormatter(int* calls) : calls_(calls) {}
  result::Result<std::string> Format(const Entry& entry) override {
    ++*calls_;
    return entry.message + "\n";
  }

 private:
  int* calls_;
};

TEST_F(LoggerTest, EntriesBelowInfoAreDroppedUnformatted) {
  int calls = 0;
  SetFormatter(std::make_unique<CountingFormatter>(&calls));
  FdRedirect stderr_file(STDERR_FILENO);

  Debug("debug ", 1);
  Log(Level::kTrace, "trace");
  Write(Level::kDebug, "debug");
  // Zero calls shows that the level check comes before formatting, which the output alone could
  // not tell.
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(Enabled(Level::kDebug));
  EXPECT_FALSE(Enabled(Level::kTrace));

  Info("info");
  Warning("warning");
  Error("error");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(stderr_file.Finish(), "info\nwarning\nerror\n");
}

// Each failed entry leaves one note with the error's message in place of its own text. The second
// call shows that later entries are still handled.
TEST_F(LoggerTest, FormatterFailureWritesTheNoteAndGoesOn) {
  SetFormatter(std::make_unique<FailingFormatter>());
  FdRedirect stderr_file(STDERR_FILENO);
  Error("lost");
  Info("lost too");
  EXPECT_EQ(stderr_file.Finish(),
            "Failed to obtain reader, no reader\nFailed to obtain reader, no reader\n");
}

TEST(LogPartsTest, JoinsPartsWithNothingBetween) {
  CaptureForTest capture;
  const std::string user = "bob";
  const std::string_view view = "view";
  Warning("[auth] User not found: ", user);
  // The spaces in the result come from the literals alone. A bool is written as a word, and an
  // Error, below, as its message without the code.
  Info("n=", 42, " u=", std::size_t{7}, " neg=", -3L, " ", true, " ", view);
  Error("[db] failed: ", result::Error{result::Errc::kNotFound, "record not found"});
  Error(result::Error{result::Errc::kInternal, "alone"});
  EXPECT_THAT(capture.Messages(Level::kWarning), ElementsAre("[auth] User not found: bob"));
  EXPECT_THAT(capture.Messages(Level::kInfo), ElementsAre("n=42 u=7 neg=-3 true view"));
  EXPECT_THAT(capture.Messages(Level::kError),
              ElementsAre("[db] failed: record not found", "alone"));
}

// The newest capture alone receives entries, and the outer one takes over again when the inner
// scope ends. The count of 2 proves that "inner" never reached it.
TEST(CaptureTest, RecordsOnlyEntriesThatPassTheThresholdInTheNewestCapture) {
  CaptureForTest outer;
  Info("outer 1");
  {
    CaptureForTest inner;
    Debug("hidden");
    Warning("inner");
    EXPECT_THAT(inner.Messages(Level::kWarning), ElementsAre("inner"));
    EXPECT_TRUE(inner.Messages(Level::kDebug).empty());
  }
  Info("outer 2");
  const std::vector<Entry> entries = outer.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, "outer 1");
  EXPECT_EQ(entries[1].message, "outer 2");
  EXPECT_EQ(entries[1].level, Level::kInfo);
}

TEST(FatalDeathTest, WritesTheWholeEntryThenExitsWithOne) {
  // The statement runs in a child process, so the formatter it sets never reaches other tests and
  // no fixture has to restore it. googletest restores flags after a test, so each death test sets
  // the style itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto inner = std::make_unique<TextFormatter>(true);
        inner->ForceColoursForTest(false);
        SetFormatter(std::make_unique<UTCFormatter>(std::move(inner)));
        Fatal("flag provided but not defined: -", "version");
      },
      ::testing::ExitedWithCode(1),
      R"(^time="[0-9T:-]+Z" level=fatal msg="flag provided but not defined: -version"
$)");
}

// Even without a formatted line the process must end with status 1, leaving the note on standard
// error.
TEST(FatalDeathTest, FormatterFailureStillExitsWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetFormatter(std::make_unique<FailingFormatter>());
        Fatal("boom");
      },
      ::testing::ExitedWithCode(1), "^Failed to obtain reader, no reader\n$");
}

}  // namespace
}  // namespace pixvale::log
