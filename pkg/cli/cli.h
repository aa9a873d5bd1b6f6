#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/result/result.h"

namespace pixvale::cli {

// A yes/no flag, false unless given. Written with one or two dashes ("-h", "--help"), and
// optionally "=" and a truth value ("--help=false").
struct BoolFlag {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;
};

// What an action receives: the arguments left after the command's flags, and its flags.
struct Context {
  std::vector<std::string> args;
  std::vector<std::string> true_flags;  // the primary names of the flags that are true

  bool Bool(std::string_view flag_name) const;
};

using Action = std::function<result::Status(const Context&)>;

struct Command {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;
  std::string args_usage;       // shown instead of "[arguments...]" when not empty
  std::vector<BoolFlag> flags;  // the help flag is added when the command runs
  Action action;
};

struct App {
  std::string name;
  std::string usage;
  std::vector<Command> commands;  // the built-in "help" command follows them
  std::vector<BoolFlag> flags;    // global flags; the help flag is added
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

}  // namespace pixvale::cli
