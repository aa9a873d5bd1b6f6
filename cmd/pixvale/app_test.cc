/*
 * Checks the whole command line of the server program against a table of invocations. Each row
 * gives the arguments and what must come of them: both output streams, the exit status or error,
 * and the arguments the serve action ran with. The test runs the real parser with an action that
 * only records its arguments, so no server starts. Small helper functions build the rows by kind
 * of outcome.
 */
#include "cmd/pixvale/app.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/help_texts.h"
#include "tests/support/result_matchers.h"

namespace pixvale::cmd {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;
using ::pixvale::tests::kAppHelp;
using ::pixvale::tests::kServeHelp;
using ::pixvale::tests::kServeTopic;

// Describes one call and its full expected result. `error` decides how the result is judged: when
// it is set, `status` is not looked at.
struct Invocation {
  std::vector<std::string> args;  // after the program path
  std::string out;
  std::string err;
  int status = 0;                                  // when `error` is empty
  std::string error;                               // the text main logs at fatal level
  std::optional<std::vector<std::string>> served;  // the arguments serve ran with
};

class CommandLineTest : public ::testing::TestWithParam<Invocation> {};

TEST_P(CommandLineTest, AnswersAsTabled) {
  const Invocation& want = GetParam();
  // Stays empty unless the action runs, which tells "serve did not run" apart from "serve ran
  // without arguments".
  std::optional<std::vector<std::string>> served;
  cli::App app = NewApp([&served](const cli::Context& context) {
    served = context.args;
    return result::Ok();
  });
  // Run expects the program path first, as in argv, so it is put before the arguments of the row.
  std::vector<std::string> args = {"/usr/local/bin/pixvale"};
  args.insert(args.end(), want.args.begin(), want.args.end());
  std::ostringstream out;
  std::ostringstream err;
  result::Result<int> status = cli::Run(app, args, out, err);

  EXPECT_EQ(out.str(), want.out);
  EXPECT_EQ(err.str(), want.err);
  if (want.error.empty()) {
    ASSERT_THAT(status, IsOk());
    EXPECT_EQ(*status, want.status);
  } else {
    ASSERT_THAT(status, HasErrc(result::Errc::kInvalidArgument));
    EXPECT_EQ(status.error().message, want.error);
  }
  // Compares the optionals themselves: Serves({"serve"}, {}) wants a present but empty vector,
  // while a help row wants none.
  EXPECT_EQ(served, want.served);
}

// The flag names stand in the same order whichever form was typed first; rows below try both
// orders.
const std::string kTwoForms = "Cannot use two forms of the same flag: h help";

Invocation Help(std::vector<std::string> args, std::string out) {
  return Invocation{std::move(args), std::move(out), "", 0, "", std::nullopt};
}
// An unknown topic is no error of Run: it returns status 3 and writes to the error stream.
Invocation NoTopic(std::vector<std::string> args, const std::string& topic) {
  return Invocation{std::move(args), "", "No help topic for '" + topic + "'\n", 3, "",
                    std::nullopt};
}
// The usage text goes to standard output, while the error is returned for the caller to report.
Invocation Refused(std::vector<std::string> args, std::string out, std::string error) {
  return Invocation{std::move(args), std::move(out), "", 0, std::move(error), std::nullopt};
}
Invocation Serves(std::vector<std::string> args, std::vector<std::string> served) {
  return Invocation{std::move(args), "", "", 0, "", std::move(served)};
}

// --help=false alone still prints the help, because no command is named; followed by serve it lets
// the command run. Words after -- are plain arguments, so the final -h reaches serve. Messages
// name a flag with one dash even when two were typed.
INSTANTIATE_TEST_SUITE_P(
    Invocations, CommandLineTest,
    ::testing::Values(
        Help({}, kAppHelp), Help({"help"}, kAppHelp), Help({"h"}, kAppHelp),
        Help({"--help"}, kAppHelp), Help({"-h"}, kAppHelp), Help({"-help"}, kAppHelp),
        Help({"--h"}, kAppHelp), Help({"--help", "serve"}, kAppHelp),
        Help({"--help=false"}, kAppHelp), Help({"help", "serve"}, kServeTopic),
        Help({"h", "s"}, kServeTopic), Help({"h", "serve", "extra"}, kServeTopic),
        Help({"serve", "--help"}, kServeHelp), Help({"s", "-h"}, kServeHelp),
        NoTopic({"Serve"}, "Serve"), NoTopic({"help", "Serve"}, "Serve"),
        NoTopic({"version"}, "version"),
        Refused({"--version"},
                "Incorrect Usage. flag provided but not defined: -version\n\n" + kAppHelp,
                "flag provided but not defined: -version"),
        Refused({"-v"}, "Incorrect Usage. flag provided but not defined: -v\n\n" + kAppHelp,
                "flag provided but not defined: -v"),
        Refused({"--version=2", "serve"},
                "Incorrect Usage. flag provided but not defined: -version\n\n" + kAppHelp,
                "flag provided but not defined: -version"),
        Refused({"--help=notabool"},
                "Incorrect Usage. invalid boolean value \"notabool\" for -help: parse error\n\n" +
                    kAppHelp,
                "invalid boolean value \"notabool\" for -help: parse error"),
        Refused({"serve", "--port", "1"},
                "Incorrect Usage: flag provided but not defined: -port\n\n" + kServeHelp,
                "flag provided but not defined: -port"),
        Refused({"-h", "--help"}, kTwoForms + "\n" + kAppHelp, kTwoForms),
        Refused({"--help", "-h"}, kTwoForms + "\n" + kAppHelp, kTwoForms),
        Refused({"serve", "-h", "--help"}, "Incorrect Usage: " + kTwoForms + "\n\n" + kServeHelp,
                kTwoForms),
        Serves({"serve"}, {}), Serves({"s"}, {}),
        Serves({"serve", "extra", "words"}, {"extra", "words"}), Serves({"--", "serve"}, {}),
        Serves({"--help=false", "serve", "--", "-h"}, {"-h"})));

}  // namespace
}  // namespace pixvale::cmd
