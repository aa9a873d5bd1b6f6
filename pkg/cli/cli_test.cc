/*
 * Checks command-line resolution and the two text-aligning functions by comparing exact texts,
 * statuses and recorded calls. ToolApp and GroupApp build sample applications; RunTool feeds one
 * to Run with in-memory streams and hands back the status with what was written to each stream.
 * The sample actions append their Context to a Calls object through a raw pointer, so a test
 * declares Calls first and keeps it alive while the application runs. ToolApp leaves the switches
 * of App at their defaults, while GroupApp turns on all three. The expected help texts are shared
 * constants, so a change to the help layout has to be made there as well.
 */
#include "pkg/cli/cli.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/result_matchers.h"

namespace pixvale::cli {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;

using ::testing::ElementsAre;

struct AlignCase {
  std::string in;
  std::string out;
};

class AlignColumnsTest : public ::testing::TestWithParam<AlignCase> {};

// Compares the full text, so a lost line feed or one space too many fails as surely as a wrong
// cell.
TEST_P(AlignColumnsTest, PadsEachRunToItsLongestCellPlusTwo) {
  EXPECT_EQ(AlignColumns(GetParam().in), GetParam().out);
}

// In the third case the longest cell is "longer", 6 characters, so text starts at column 8 and "a"
// gets 7 spaces. "h\xc3\xa9" is 3 bytes but 2 characters: next to "abc" the width is 3 + 2 = 5, so
// it gets 3 spaces, where counting bytes would give 2. An empty first cell is padded like the
// others, a second tab stays in the text, and a missing final line feed is not added.
INSTANTIATE_TEST_SUITE_P(
    Texts, AlignColumnsTest,
    ::testing::Values(AlignCase{"", ""}, AlignCase{"no tabs\nhere\n", "no tabs\nhere\n"},
                      AlignCase{"a\tone\nlonger\ttwo\n", "a       one\nlonger  two\n"},
                      // A line without a tab ends the run; the next run has its own width.
                      AlignCase{"abc\t1\n\nx\t2\n", "abc  1\n\nx  2\n"},
                      AlignCase{"a\tb\tc\n", "a  b\tc\n"}, AlignCase{"\t1\nxy\t2", "    1\nxy  2"},
                      AlignCase{"h\xc3\xa9\t1\nabc\t2\n", "h\xc3\xa9   1\nabc  2\n"}));

// Holds a copy of the Context from each recorded action call, in call order. The size therefore
// tells how many actions ran, and an empty vector proves that help or an error stopped the run
// before the action.
struct Calls {
  std::vector<Context> contexts;
};

// The build action captures `calls` as a pointer, which must outlive the runs of the returned
// application, and `build_result` by value, so repeated runs return the same result.
App ToolApp(Calls* calls, result::Status build_result = result::Ok()) {
  App app;
  app.name = "Tool";
  app.usage = "Does things.";
  app.flags = {BoolFlag{"quiet", {"q"}, "say less"}};
  app.commands = {Command{"build",
                          {"b", "mk"},
                          "Build it.",
                          "",
                          {BoolFlag{"verbose", {"V"}, "talk more"}},
                          [calls, build_result](const Context& context) {
                            // Recording comes before the return, so a build told to fail is still
                            // counted as a call.
                            calls->contexts.push_back(context);
                            return build_result;
                          }},
                  Command{"x", {}, "Examine.", "<file>", {}, [](const Context&) -> result::Status {
                            throw std::runtime_error("bug");
                          }}};
  return app;
}

// Keeps the two streams apart, because which of them receives a message is part of what the tests
// check.
struct Outcome {
  result::Result<int> status;
  std::string out;
  std::string err;
};

// `args` starts with the program's path, as Run expects; it may also be empty. The streams are
// read after Run has returned, so the strings hold the complete output.
Outcome RunTool(const App& app, std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  result::Result<int> status = Run(app, args, out, err);
  return Outcome{std::move(status), out.str(), err.str()};
}

// The title uses App::name, "Tool", but the usage line uses the name taken from the program's
// path, "tool". Commands and options are aligned separately: "build, b, mk" has 12 characters, so
// command texts start 14 after the indent, while "--quiet, -q" has 11 and its column is 13.
const char kToolHelp[] =
    "NAME:\n"
    "   Tool - Does things.\n"
    "\n"
    "USAGE:\n"
    "   tool [global options] command [command options] [arguments...]\n"
    "\n"
    "COMMANDS:\n"
    "   build, b, mk  Build it.\n"
    "   x             Examine.\n"
    "   help, h       Shows a list of commands or help for one command\n"
    "\n"
    "GLOBAL OPTIONS:\n"
    "   --quiet, -q  say less (default: false)\n"
    "   --help, -h   show help (default: false)\n";

// Unlike kToolHelp, this ends in a line of three spaces. The comparison is exact, so that line has
// to stay.
const char kBuildHelp[] =
    "NAME:\n"
    "   tool build - Build it.\n"
    "\n"
    "USAGE:\n"
    "   tool build [command options] [arguments...]\n"
    "\n"
    "OPTIONS:\n"
    "   --verbose, -V  talk more (default: false)\n"
    "   --help, -h     show help (default: false)\n"
    "   \n";

TEST(RunTest, HelpListsCommandsAndFlagsInColumns) {
  Calls calls;
  // The full path also shows that the usage line keeps just the last path element.
  Outcome outcome = RunTool(ToolApp(&calls), {"/usr/local/bin/tool", "-h"});
  ASSERT_THAT(outcome.status, IsOk());
  EXPECT_EQ(*outcome.status, 0);
  EXPECT_EQ(outcome.out, kToolHelp);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(calls.contexts.empty());
}

TEST(RunTest, CommandHelpShowsItsOwnFlagsAndArgsUsage) {
  Calls calls;
  // The command is called by its alias "mk", yet the expected help names it "build".
  Outcome build = RunTool(ToolApp(&calls), {"tool", "mk", "--help"});
  ASSERT_THAT(build.status, IsOk());
  EXPECT_EQ(build.out, kBuildHelp);

  // Through the help command a command shows only the flags it declares.
  Outcome topic = RunTool(ToolApp(&calls), {"tool", "help", "x"});
  ASSERT_THAT(topic.status, IsOk());
  // "x" declares no flags, so its topic has neither an OPTIONS section nor "[command options]" in
  // the usage line.
  EXPECT_EQ(topic.out, "NAME:\n   tool x - Examine.\n\nUSAGE:\n   tool x <file>\n");
  Outcome build_topic = RunTool(ToolApp(&calls), {"tool", "help", "b"});
  // The text equals kBuildHelp without the --help line: that flag is added when the command itself
  // runs, not when it is a help topic.
  EXPECT_EQ(build_topic.out,
            "NAME:\n   tool build - Build it.\n\nUSAGE:\n   tool build [command options] "
            "[arguments...]\n\nOPTIONS:\n   --verbose, -V  talk more (default: false)\n   \n");
  EXPECT_TRUE(calls.contexts.empty());
}

TEST(RunTest, ActionReceivesRemainingArgumentsAndFlags) {
  Calls calls;
  // The position decides the level: -q stands before the command word and is parsed against the
  // global flags, -V stands after it and is parsed against those of "build".
  Outcome outcome = RunTool(ToolApp(&calls), {"tool", "-q", "b", "-V", "one", "--help", "two"});
  ASSERT_THAT(outcome.status, IsOk());
  EXPECT_EQ(*outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  ASSERT_EQ(calls.contexts.size(), 1u);
  // Flag parsing stops at the first argument: the later --help is an argument.
  EXPECT_THAT(calls.contexts[0].args, ElementsAre("one", "--help", "two"));
  // The flag was given as -V but is asked for by its primary name, which is what the Context
  // stores.
  EXPECT_TRUE(calls.contexts[0].Bool("verbose"));
  EXPECT_FALSE(calls.contexts[0].Bool("help"));
}

TEST(RunTest, TheApplicationsCommandsComeBeforeTheHelpCommand) {
  Calls calls;
  App app = ToolApp(&calls);
  app.commands[0].aliases.push_back("h");  // the help command's alias
  for (const char* word : {"h", "help"}) {
    Outcome outcome = RunTool(app, {"tool", word, "topic"});
    ASSERT_THAT(outcome.status, IsOk()) << word;
    // The string_view makes this compare characters; two plain char pointers would compare
    // addresses.
    if (std::string_view(word) == "h") {
      EXPECT_EQ(*outcome.status, 0);
      ASSERT_EQ(calls.contexts.size(), 1u);
      EXPECT_THAT(calls.contexts[0].args, ElementsAre("topic"));
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_EQ(*outcome.status, kExitNoHelpTopic);
      // `calls` is shared by both passes, so the count is still the 1 left by "h". Swapping the
      // two words in the loop would break this check.
      EXPECT_EQ(calls.contexts.size(), 1u) << "help ran the application's command";
      EXPECT_EQ(outcome.err, "No help topic for 'topic'\n");
    }
  }
}

// The "--" itself is dropped, and "-V" after it arrives as a plain argument and leaves the flag
// false.
TEST(RunTest, DoubleDashEndsFlags) {
  Calls calls;
  Outcome outcome = RunTool(ToolApp(&calls), {"tool", "build", "--", "-V"});
  ASSERT_THAT(outcome.status, IsOk());
  ASSERT_EQ(calls.contexts.size(), 1u);
  EXPECT_THAT(calls.contexts[0].args, ElementsAre("-V"));
  EXPECT_FALSE(calls.contexts[0].Bool("verbose"));
}

// The two ways an action can fail are kept apart: a returned Error comes back with its own code
// and message, while a thrown exception is turned into kInternal with its what() text after a
// fixed prefix.
TEST(RunTest, ActionFailuresComeBackAsErrors) {
  Calls calls;
  Outcome failed = RunTool(ToolApp(&calls, result::Error{result::Errc::kUnavailable, "no disk"}),
                           {"tool", "build"});
  ASSERT_THAT(failed.status, HasErrc(result::Errc::kUnavailable));
  EXPECT_EQ(failed.status.error().message, "no disk");

  Outcome threw = RunTool(ToolApp(&calls), {"tool", "x"});
  ASSERT_THAT(threw.status, HasErrc(result::Errc::kInternal));
  EXPECT_EQ(threw.status.error().message, "unexpected exception: bug");
}

// The arguments leave out the program's path, which the test puts in front.
struct FlagCase {
  std::vector<std::string> args;
  std::string error;  // empty: accepted
};

class FlagSyntaxTest : public ::testing::TestWithParam<FlagCase> {};

// Accepted cases end in "build", so a single recorded call shows that parsing went on to the
// command. Refused ones must leave no call, even the last case, where "build" follows the bad
// flag.
TEST_P(FlagSyntaxTest, AcceptsTruthValuesAndRefusesBadSyntax) {
  Calls calls;
  std::vector<std::string> args = {"tool"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  Outcome outcome = RunTool(ToolApp(&calls), args);
  if (GetParam().error.empty()) {
    ASSERT_THAT(outcome.status, IsOk());
    EXPECT_EQ(calls.contexts.size(), 1u);
    // Leaving here matters, as the checks below read the error, which a successful result does not
    // hold.
    return;
  }
  ASSERT_THAT(outcome.status, HasErrc(result::Errc::kInvalidArgument));
  EXPECT_EQ(outcome.status.error().message, GetParam().error);
  // ToolApp sets no usage_error_status, so the text goes to `out` and the error is returned too.
  // For a flag parse error at the application's level the prefix ends in a full stop, not a colon.
  EXPECT_EQ(outcome.out, "Incorrect Usage. " + GetParam().error + "\n\n" + kToolHelp);
  EXPECT_TRUE(calls.contexts.empty());
}

// Truth values are accepted in several spellings, and one or two dashes make no difference. "-q=f"
// followed by "-q" passes because the same spelling is repeated, and a false help flag lets the
// command run. Messages show the name as it was typed but with one dash: "--quiet=yes" is reported
// as -quiet, "-q=" as -q. A third dash or an empty name is bad syntax, and "-Q" is unknown because
// case counts.
INSTANTIATE_TEST_SUITE_P(
    Args, FlagSyntaxTest,
    ::testing::Values(
        FlagCase{{"--quiet=true", "build"}, ""}, FlagCase{{"-q=1", "build"}, ""},
        FlagCase{{"-quiet=T", "build"}, ""}, FlagCase{{"--q=False", "build"}, ""},
        FlagCase{{"-q=f", "-q", "build"}, ""}, FlagCase{{"--help=0", "-help=F", "build"}, ""},
        FlagCase{{"---q"}, "bad flag syntax: ---q"}, FlagCase{{"-=1"}, "bad flag syntax: -=1"},
        FlagCase{{"--quiet=yes"}, "invalid boolean value \"yes\" for -quiet: parse error"},
        FlagCase{{"-q="}, "invalid boolean value \"\" for -q: parse error"},
        FlagCase{{"-Q"}, "flag provided but not defined: -Q"},
        FlagCase{{"--loud=1", "build"}, "flag provided but not defined: -loud"}));

// A flag counts as given even when its value is false, so "--quiet=false" clashes with "-q". The
// message lists "q quiet" although quiet was typed first. The layouts differ by level: the
// application's has no prefix and one line feed before the help, the command's has "Incorrect
// Usage: " and a blank line.
TEST(RunTest, TwoFormsOfAFlagAreRefused) {
  Calls calls;
  Outcome global = RunTool(ToolApp(&calls), {"tool", "--quiet=false", "-q", "build"});
  ASSERT_THAT(global.status, HasErrc(result::Errc::kInvalidArgument));
  EXPECT_EQ(global.status.error().message, "Cannot use two forms of the same flag: q quiet");
  EXPECT_EQ(global.out,
            std::string("Cannot use two forms of the same flag: q quiet\n") + kToolHelp);

  Outcome command = RunTool(ToolApp(&calls), {"tool", "build", "-V", "--verbose"});
  ASSERT_FALSE(command.status.has_value());
  EXPECT_EQ(command.status.error().message, "Cannot use two forms of the same flag: V verbose");
  EXPECT_EQ(command.out,
            std::string("Incorrect Usage: Cannot use two forms of the same flag: V verbose\n\n") +
                kBuildHelp);
  EXPECT_TRUE(calls.contexts.empty());
}

// A lone "-" is taken as a word, not as a flag, and "BUILD" differs from "build" in case. In each
// list the unknown word comes last, which is why args.back() gives the expected text. The outcome
// is a status value rather than an error.
TEST(RunTest, WordsThatNameNoCommandHaveNoHelpTopic) {
  Calls calls;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"tool", "-"}, {"tool", "BUILD"}, {"tool", "help", "-"}}) {
    Outcome outcome = RunTool(ToolApp(&calls), args);
    ASSERT_THAT(outcome.status, IsOk());
    EXPECT_EQ(*outcome.status, kExitNoHelpTopic);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "No help topic for '" + args.back() + "'\n");
  }
  EXPECT_TRUE(calls.contexts.empty());
}

TEST(RunTest, InvocationNameIsTheLastPathElement) {
  Calls calls;
  // A trailing slash is ignored, so "/opt/x/tool/" gives "tool". An empty path has no element to
  // take, and App::name is used instead.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tool", "tool"}, {"./bin/tool", "tool"}, {"/opt/x/tool/", "tool"}, {"", "Tool"}};
  for (const auto& [path, name] : cases) {
    Outcome outcome = RunTool(ToolApp(&calls), {path, "help", "x"});
    EXPECT_EQ(outcome.out,
              "NAME:\n   " + name + " x - Examine.\n\nUSAGE:\n   " + name + " x <file>\n");
  }
  // Without even a program path the name falls back to App::name as well, and the application's
  // help is shown.
  Outcome no_args = RunTool(ToolApp(&calls), {});
  EXPECT_THAT(no_args.out, ::testing::HasSubstr("   Tool [global options]"));
}

// An application with a command group, text flags and a usage status, as an operator's tool.
App GroupApp(Calls* calls) {
  // Captures the pointer, so the copies of this action made while the commands are nested below
  // still record into the caller's object.
  auto record = [calls](const Context& context) {
    calls->contexts.push_back(context);
    return result::Ok();
  };
  Command add{"add", {}, "Add one.", "NAME", {BoolFlag{"force", {"f"}, "do it anyway"}}, record};
  // string_flags and check come after the action in Command, so they are set by name here instead
  // of lengthening the positional list.
  add.string_flags = {StringFlag{"email", {"e"}, "the address", "ADDR"}};
  add.check = [](const Context& context) -> std::string {
    return context.args.size() == 1 ? "" : "want one NAME";
  };
  Command group{"users", {"u"}, "Manage users.", "", {}, {}};
  // This copies `add`, as app.commands later copies `group`. Each command has to be complete
  // before it is put into its parent; a later change to the local variable would not reach the
  // application.
  group.subcommands = {add};
  App app;
  app.name = "tool";
  app.usage = "Tends things.";
  app.string_flags = {StringFlag{"env-file", {}, "read FILE first", "FILE"}};
  app.commands = {group};
  // The three switches are turned on together here. Tests that need the defaults turn them off
  // again on their own copy.
  app.flags_after_arguments = true;
  app.command_required = true;
  app.usage_error_status = 2;
  return app;
}

// Text flags come before the yes/no flags, show their placeholder after each name and have no
// default. "--email ADDR, -e ADDR" has 21 characters, so the descriptions start 23 after the
// indent.
const char kAddHelp[] =
    "NAME:\n"
    "   tool users add - Add one.\n"
    "\n"
    "USAGE:\n"
    "   tool users add [command options] NAME\n"
    "\n"
    "OPTIONS:\n"
    "   --email ADDR, -e ADDR  the address\n"
    "   --force, -f            do it anyway (default: false)\n"
    "   --help, -h             show help (default: false)\n"
    "   \n";

// Expected both for "-h" on the group and for a missing or unknown subcommand. The built-in help
// command is not listed at this level.
const char kGroupHelp[] =
    "NAME:\n"
    "   tool users - Manage users.\n"
    "\n"
    "USAGE:\n"
    "   tool users command [command options] [arguments...]\n"
    "\n"
    "COMMANDS:\n"
    "   add  Add one.\n"
    "\n"
    "OPTIONS:\n"
    "   --help, -h  show help (default: false)\n"
    "   \n";

// The value of --env-file comes from the application's level and --email from the command's, and
// both arrive in one Context. "-e b@x" and "--email=c@x" name the same text flag in two spellings;
// that is accepted, and the later value wins.
TEST(GroupTest, SubcommandGetsTextFlagsFromEveryLevelAndFlagsAfterArguments) {
  Calls calls;
  Outcome outcome = RunTool(GroupApp(&calls), {"tool", "--env-file=/etc/x", "u", "add", "bob", "-e",
                                               "b@x", "--force", "--email=c@x"});
  ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error().message;
  EXPECT_EQ(*outcome.status, 0);
  EXPECT_EQ(outcome.out + outcome.err, "");
  ASSERT_EQ(calls.contexts.size(), 1u);
  // This refers to an element of calls.contexts, and the second run below appends to that vector,
  // which may move its elements. Use it only before that run; afterwards index the vector again.
  const Context& context = calls.contexts[0];
  EXPECT_THAT(context.args, ElementsAre("bob"));
  EXPECT_TRUE(context.Bool("force"));
  EXPECT_EQ(context.String("email"), "c@x");  // the last one given
  EXPECT_EQ(context.String("env-file"), "/etc/x");
  // A name that was not given yields no value, which stays distinct from an empty text.
  EXPECT_EQ(context.String("role"), std::nullopt);

  // "--" still ends the flags: what follows is an argument.
  Outcome dashed = RunTool(GroupApp(&calls), {"tool", "users", "add", "--", "--force"});
  ASSERT_TRUE(dashed.status.has_value());
  ASSERT_EQ(calls.contexts.size(), 2u);
  EXPECT_THAT(calls.contexts[1].args, ElementsAre("--force"));
  EXPECT_FALSE(calls.contexts[1].Bool("force"));
}

TEST(GroupTest, HelpAtEachLevel) {
  Calls calls;
  Outcome group = RunTool(GroupApp(&calls), {"tool", "users", "-h"});
  ASSERT_TRUE(group.status.has_value());
  EXPECT_EQ(group.out, kGroupHelp);
  // The help flag is found after "bob" because GroupApp allows flags after arguments; otherwise it
  // would be a second argument.
  Outcome add = RunTool(GroupApp(&calls), {"tool", "users", "add", "bob", "--help"});
  ASSERT_TRUE(add.status.has_value());
  EXPECT_EQ(*add.status, 0);
  EXPECT_EQ(add.out, kAddHelp);
  Outcome app = RunTool(GroupApp(&calls), {"tool", "--help"});
  EXPECT_THAT(app.out, ::testing::HasSubstr("GLOBAL OPTIONS:\n"
                                            "   --env-file FILE  read FILE first\n"
                                            "   --help, -h       show help (default: false)\n"));
  EXPECT_TRUE(calls.contexts.empty());
}

// `first_line` leaves out the line feeds; the test adds the blank line between it and the help.
struct MisuseCase {
  std::vector<std::string> args;
  std::string first_line;
  std::string help;  // of the level
};

class MisuseTest : public ::testing::TestWithParam<MisuseCase> {};

// With usage_error_status set, a usage error becomes an ordinary status value, here 2, and the
// whole text moves from `out` to `err`.
TEST_P(MisuseTest, PrintsTheProblemAndTheLevelsHelpToErrAndEndsWithTheUsageStatus) {
  Calls calls;
  Outcome outcome = RunTool(GroupApp(&calls), GetParam().args);
  ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error().message;
  EXPECT_EQ(*outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, GetParam().first_line + "\n\n" + GetParam().help);
  EXPECT_TRUE(calls.contexts.empty());
}

// The help shown belongs to the level where the problem was found: a missing or unknown subcommand
// shows the group's, a failed check or bad flag the help of "add". The check wants exactly one
// argument, so both zero and two are refused. "--email" at the end has no following word to take
// as its value.
INSTANTIATE_TEST_SUITE_P(
    Args, MisuseTest,
    ::testing::Values(
        MisuseCase{{"tool", "users"}, "Incorrect Usage: no command given", kGroupHelp},
        MisuseCase{
            {"tool", "users", "del"}, "Incorrect Usage: unknown command \"del\"", kGroupHelp},
        MisuseCase{{"tool", "users", "add"}, "Incorrect Usage: want one NAME", kAddHelp},
        MisuseCase{{"tool", "users", "add", "a", "b"}, "Incorrect Usage: want one NAME", kAddHelp},
        MisuseCase{{"tool", "users", "add", "bob", "--email"},
                   "Incorrect Usage: flag needs an argument: -email",
                   kAddHelp},
        MisuseCase{{"tool", "users", "add", "bob", "--role=x"},
                   "Incorrect Usage: flag provided but not defined: -role",
                   kAddHelp}));

TEST(GroupTest, WithoutTheSwitchesAMissingSubcommandShowsHelpAndUnknownHasNoTopic) {
  Calls calls;
  App app = GroupApp(&calls);
  app.flags_after_arguments = false;
  app.command_required = false;
  // With no status set, usage errors come back as errors and their text goes to `out`.
  app.usage_error_status.reset();
  Outcome missing = RunTool(app, {"tool", "users"});
  ASSERT_TRUE(missing.status.has_value());
  EXPECT_EQ(*missing.status, 0);
  EXPECT_EQ(missing.out, kGroupHelp);
  Outcome unknown = RunTool(app, {"tool", "users", "del"});
  ASSERT_TRUE(unknown.status.has_value());
  EXPECT_EQ(*unknown.status, kExitNoHelpTopic);
  EXPECT_EQ(unknown.err, "No help topic for 'del'\n");
  // Flags stop at the first argument, and a check's problem comes back as the error.
  Outcome late = RunTool(app, {"tool", "users", "add", "bob", "--force"});
  // With late flags off, "bob" and "--force" are two arguments, so it is the check for one NAME
  // that refuses them.
  ASSERT_FALSE(late.status.has_value());
  EXPECT_EQ(late.status.error().code, result::Errc::kInvalidArgument);
  EXPECT_EQ(late.status.error().message, "want one NAME");
  EXPECT_EQ(late.out, std::string("Incorrect Usage: want one NAME\n\n") + kAddHelp);
}

// Each switch changes its own behaviour only.
TEST(GroupTest, EachSwitchAlone) {
  Calls calls;
  // `base` has the three switches off, and each block below changes one of them on a fresh copy,
  // so no setting carries over to the next block.
  App base = GroupApp(&calls);
  base.flags_after_arguments = false;
  base.command_required = false;
  base.usage_error_status.reset();

  App late_flags = base;
  late_flags.flags_after_arguments = true;
  Outcome late = RunTool(late_flags, {"tool", "users", "add", "bob", "--force"});
  ASSERT_TRUE(late.status.has_value()) << late.status.error().message;
  ASSERT_EQ(calls.contexts.size(), 1u);
  EXPECT_TRUE(calls.contexts[0].Bool("force"));
  // Allowing late flags does not make a command required: a missing one still shows the help and
  // ends with 0.
  Outcome missing = RunTool(late_flags, {"tool", "users"});
  ASSERT_TRUE(missing.status.has_value());
  EXPECT_EQ(*missing.status, 0);
  EXPECT_EQ(missing.out, kGroupHelp);

  App required = base;
  required.command_required = true;
  // The missing command is now an error, but with no usage status it is returned and its text goes
  // to `out`, not `err`.
  Outcome none = RunTool(required, {"tool", "users"});
  ASSERT_FALSE(none.status.has_value());
  EXPECT_EQ(none.status.error().message, "no command given");
  EXPECT_EQ(none.out, std::string("Incorrect Usage: no command given\n\n") + kGroupHelp);
  EXPECT_EQ(none.err, "");
  // The rule holds at the application's level too, not just inside a group.
  Outcome unknown = RunTool(required, {"tool", "del"});
  ASSERT_FALSE(unknown.status.has_value());
  EXPECT_EQ(unknown.status.error().message, "unknown command \"del\"");

  App status = base;
  // 5 differs from both kExitNoHelpTopic, 3, and the 2 set by GroupApp, so the checks below can
  // tell which rule chose the status.
  status.usage_error_status = 5;
  // The bad flag stands before "bob" because this copy stops reading flags at the first argument.
  Outcome bad = RunTool(status, {"tool", "users", "add", "--role=x", "bob"});
  ASSERT_TRUE(bad.status.has_value());
  EXPECT_EQ(*bad.status, 5);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            std::string("Incorrect Usage: flag provided but not defined: -role\n\n") + kAddHelp);
  // An unknown command is a usage error only when a command is required, so this ends with 3, not
  // 5.
  Outcome topic = RunTool(status, {"tool", "del"});
  ASSERT_TRUE(topic.status.has_value());
  EXPECT_EQ(*topic.status, kExitNoHelpTopic);
  EXPECT_EQ(topic.err, "No help topic for 'del'\n");
  // The one call is from the late-flags block; none of the later runs reached an action.
  EXPECT_EQ(calls.contexts.size(), 1u);
}

// The widest cells are "bobby", 5, and "MAIL", 4, so the columns take 7 and 6 characters. The
// second row has 5 spaces after its two-character name and 6 for the empty cell, which still fills
// its column. The last column gets no padding, so no row ends in spaces.
TEST(AlignTableTest, PadsEveryColumnButTheLast) {
  EXPECT_EQ(AlignTable({}), "");
  EXPECT_EQ(AlignTable({{"NAME", "MAIL", "WHEN"}, {"h\xc3\xa9", "", "now"}, {"bobby", "b@x", "x"}}),
            "NAME   MAIL  WHEN\n"
            "h\xc3\xa9     "
            "      now\n"
            "bobby  b@x   x\n");
}

TEST(AlignTableTest, EscapesWhatCouldSteerATerminal) {
  // A right-to-left override, a terminal's escape sequence, a line break and a stray byte: each
  // cell stays on its line and in its column, and shows what it holds.
  EXPECT_EQ(AlignTable({{"NAME", "WHEN"},
                        {"evil\u202egnp.exe", "x"},
                        {"\x1b]0;owned\x07", "y"},
                        {"a\nb\xff", "z\r"},
                        {"\u2067iso\u2069\u200f", "caf\u00e9"}}),
            "NAME                   WHEN\n"
            "evil\\u202egnp.exe      x\n"
            "\\x1b]0;owned\\a         y\n"
            "a\\nb\\xff               z\\r\n"
            "\\u2067iso\\u2069\\u200f  caf\u00e9\n");
}

}  // namespace
}  // namespace pixvale::cli
