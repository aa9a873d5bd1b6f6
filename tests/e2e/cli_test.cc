// The command line through the real process: help texts, usage errors and exit statuses.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/support/help_texts.h"

namespace pixvale::e2e {
namespace {

using ::pixvale::tests::kAppHelp;
using ::pixvale::tests::kServeHelp;
using ::pixvale::tests::kServeTopic;

// Used with regex_match, so nothing may follow the message on the line.
const std::regex kStartLine(
    R"(time="\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z" level=info msg="Starting Pixvale")");

// One invocation and everything it must produce; the start line is checked apart and belongs in
// neither stderr field. A non-empty fatal takes the place of stderr_after_start, which is then not
// compared.
struct CliCase {
  std::string name;
  std::vector<std::string> args;
  std::string stdout_text;
  std::vector<std::string> stderr_after_start;  // raw lines after the start line
  std::string fatal;  // when set: the message of the one fatal entry after the start line
  int exit_code;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CliCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class CliTest : public ServerTest, public ::testing::WithParamInterface<CliCase> {};

TEST_P(CliTest, AnswersWithExactOutputAndStatus) {
  const CliCase& c = GetParam();
  auto process = RunToEnd(c.args, BaseEnv());
  ASSERT_NE(process, nullptr);
  auto status = process->Finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, Exited(c.exit_code)) << process->Stderr();
  EXPECT_EQ(process->Stdout(), c.stdout_text);

  auto lines = process->StderrLines();
  // Must stop here on empty output: lines[0] and begin() + 1 below need at least one element.
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines[0], kStartLine)) << lines[0];
  std::vector<std::string> rest(lines.begin() + 1, lines.end());
  if (c.fatal.empty()) {
    // An empty list demands that the start line was the only one.
    EXPECT_EQ(rest, c.stderr_after_start);
  } else {
    ASSERT_EQ(rest.size(), 1u) << process->Stderr();
    // Parsed instead of compared as text, so that level and message decide and the other fields
    // may vary.
    auto entry = ParseLogLine(rest[0]);
    ASSERT_TRUE(entry.has_value()) << rest[0];
    EXPECT_EQ(entry->level, "fatal");
    EXPECT_EQ(entry->msg, c.fatal);
  }
  // Answering the command line never opens the database.
  EXPECT_FALSE(FileExists(DbPath()));
}

// Three exit statuses are covered: 0 with help on stdout, 3 with one raw stderr line for an
// unknown topic, and 1 with the complaint and help on stdout plus a fatal entry. An unknown flag
// is reported with one dash and no value, so --color=auto appears as -color. The texts are
// compared exactly, down to the period after "Incorrect Usage" at the top level and the colon
// under serve.
INSTANTIATE_TEST_SUITE_P(
    Invocations, CliTest,
    ::testing::Values(
        CliCase{"NoArguments", {}, kAppHelp, {}, "", 0},
        CliCase{"HelpCommand", {"help"}, kAppHelp, {}, "", 0},
        CliCase{"HelpAlias", {"h"}, kAppHelp, {}, "", 0},
        CliCase{"LongHelpFlag", {"--help"}, kAppHelp, {}, "", 0},
        CliCase{"ShortHelpFlag", {"-h"}, kAppHelp, {}, "", 0},
        CliCase{"SingleDashLongFlag", {"-help"}, kAppHelp, {}, "", 0},
        CliCase{"HelpFlagBeforeCommand", {"--help", "serve"}, kAppHelp, {}, "", 0},
        CliCase{"HelpServe", {"help", "serve"}, kServeTopic, {}, "", 0},
        CliCase{"HelpAliasServeAlias", {"h", "s"}, kServeTopic, {}, "", 0},
        CliCase{"ServeHelpFlag", {"serve", "--help"}, kServeHelp, {}, "", 0},
        CliCase{"ServeAliasShortFlag", {"s", "-h"}, kServeHelp, {}, "", 0},
        CliCase{"CapitalisedCommand", {"Serve"}, "", {"No help topic for 'Serve'"}, "", 3},
        CliCase{
            "HelpForUnknownTopic", {"help", "nothing"}, "", {"No help topic for 'nothing'"}, "", 3},
        CliCase{"VersionFlag",
                {"--version"},
                "Incorrect Usage. flag provided but not defined: -version\n\n" + kAppHelp,
                {},
                "flag provided but not defined: -version",
                1},
        CliCase{"ShortVersionFlag",
                {"-v"},
                "Incorrect Usage. flag provided but not defined: -v\n\n" + kAppHelp,
                {},
                "flag provided but not defined: -v",
                1},
        CliCase{"FlagWithValue",
                {"--color=auto"},
                "Incorrect Usage. flag provided but not defined: -color\n\n" + kAppHelp,
                {},
                "flag provided but not defined: -color",
                1},
        CliCase{"BothHelpForms",
                {"-h", "--help"},
                "Cannot use two forms of the same flag: h help\n" + kAppHelp,
                {},
                "Cannot use two forms of the same flag: h help",
                1},
        CliCase{"ServeUnknownOption",
                {"serve", "--port", "1"},
                "Incorrect Usage: flag provided but not defined: -port\n\n" + kServeHelp,
                {},
                "flag provided but not defined: -port",
                1}),
    [](const ::testing::TestParamInfo<CliCase>& p) { return p.param.name; });

using ServeCommandTest = ServerTest;

TEST_F(ServeCommandTest, ExtraWordsAfterServeAreIgnored) {
  auto process = Process::Spawn({"serve", "extra", "words"}, BaseEnv(), work_dir_.path());
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(process->WaitForPort(port_)) << process->Stderr();
  auto reply = Exchange(port_, Request("GET", "/"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(Stop(*process), Exited(0)) << process->Stderr();
  EXPECT_TRUE(FileExists(DbPath()));
  EXPECT_EQ(process->Stdout().find("Incorrect Usage"), std::string::npos);
}

// The start line carries the UTC time of logging, whatever the local zone.
class StartLineTest : public ServerTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(StartLineTest, IsPlainUtcLineOnNonTerminal) {
  Env env = BaseEnv();
  // POSIX zone strings count westward, so PXV-05:30 is 5 h 30 min ahead of UTC and PXW+09:45 is 9
  // h 45 min behind. A stamp in local time would miss the range checked below by 19800 or 35100
  // seconds.
  env["TZ"] = GetParam();
  // Read on both sides of the run, so the stamp must lie between the two; all three are equal when
  // the run fits in one second.
  int64_t before = NowSeconds();
  auto process = RunToEnd({"--help"}, env);
  int64_t after = NowSeconds();
  ASSERT_NE(process, nullptr);
  std::string err = process->Stderr();
  std::smatch m;
  std::regex line(
      R"(time="(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})Z" level=info msg="Starting Pixvale"\n)");
  // The pattern covers all of stderr with its newline, so colour codes or a second line would fail
  // the match.
  ASSERT_TRUE(std::regex_match(err, m, line)) << err;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: the year 2000 becomes 100 and March becomes
  // 2.
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  // timegm takes the fields as UTC; mktime would apply the zone of the test process.
  int64_t stamp = static_cast<int64_t>(timegm(&tm));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

INSTANTIATE_TEST_SUITE_P(Zones, StartLineTest,
                         ::testing::Values("UTC0", "PXV-05:30", "PXW+09:45", "America/New_York"),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           // Named by index, since the zone strings hold characters such as ':'
                           // and '/' that test names may not.
                           return "Zone" + std::to_string(p.index);
                         });

}  // namespace
}  // namespace pixvale::e2e
