#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/result/result.h"

namespace pixvale::cli {

// A yes/no flag, false unless given. Written with one or two dashes ("-h", "--help"), and
// optionally "=" and a truth value ("--help=false").
struct BoolFlag {
  std::string name;
  std::vector<std::string> aliases = {};
  std::string usage = {};
};

// A flag with a text value: "--name VALUE" or "--name=VALUE"; given twice, the last one counts.
struct StringFlag {
  std::string name;
  std::vector<std::string> aliases = {};
  std::string usage = {};
  std::string placeholder = {};  // names the value in the help ("--env-file FILE")
};

// What an action receives: the arguments left after the command's flags, and its flags.
struct Context {
  std::vector<std::string> args;
  std::vector<std::string> true_flags;  // the primary names of the flags that are true
  // Primary name to value, for the text flags given at the application's level and on the
  // way to the command.
  std::map<std::string, std::string, std::less<>> strings;

  bool Bool(std::string_view flag_name) const;
  std::optional<std::string> String(std::string_view flag_name) const;
};

using Action = std::function<result::Status(const Context&)>;
// Looks at a command's arguments before its action runs: the problem to report as a usage
// error, or the empty text when they are fine.
using Check = std::function<std::string(const Context&)>;

// A command, best written with designated initializers: `{.name = "list", .usage = "...",
// .action = List}`.
struct Command {
  std::string name;
  std::vector<std::string> aliases = {};
  std::string usage = {};
  std::string args_usage = {};       // shown instead of "[arguments...]" when not empty
  std::vector<BoolFlag> flags = {};  // the help flag is added when the command runs
  Action action = {};
  std::vector<StringFlag> string_flags = {};
  // A command with subcommands runs the one its next word names; it has no action itself.
  std::vector<Command> subcommands = {};
  Check check = {};
};

struct App {
  std::string name;
  std::string usage = {};
  std::vector<Command> commands = {};  // the built-in "help" command follows them
  std::vector<BoolFlag> flags = {};    // global flags; the help flag is added
  std::vector<StringFlag> string_flags = {};
  // Flags of a command without subcommands may also follow its arguments.
  bool flags_after_arguments = false;
  // A missing or unknown command is a usage error. Otherwise a missing one shows the help of its
  // level and ends with 0, and an unknown one writes "No help topic for '...'" to `err` and ends
  // with kExitNoHelpTopic.
  bool command_required = false;
  // When set, a usage error (a bad flag, a check's problem, a missing command above) writes its
  // message and the help of its level to `err` and ends with this status. Otherwise the text
  // goes to `out` and Run returns the error.
  std::optional<int> usage_error_status = {};
};

// The exit status for a first argument, or a topic of "help", that names no command.
inline constexpr int kExitNoHelpTopic = 3;

// Resolves `args` (the program's path first) against `app`. Help and usage messages go to
// `out`, "No help topic for '...'" to `err`; the chosen command's action runs. Returns the exit
// status to end with (0, or kExitNoHelpTopic), or the error to report at fatal level: a flag
// parse error (kInvalidArgument), an action's own error, or an exception that escaped an action
// (kInternal). Matching of names and aliases is exact and case-sensitive.
result::Result<int> Run(const App& app, const std::vector<std::string>& args, std::ostream& out,
                        std::ostream& err);

// Aligns text in two columns: within each run of consecutive lines that contain a tab, the
// text before the (first) tab is padded with spaces to the longest such text of the run plus
// two, counted in UTF-8 characters, and the tab is removed.
std::string AlignColumns(std::string_view text);

// Lays rows out as a table: each cell but the last of a row is padded with spaces to the
// widest cell of its column plus two, counted in UTF-8 characters; each row ends in a line feed.
// Cells are written as textio::EscapeForTerminal() gives them.
std::string AlignTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace pixvale::cli
