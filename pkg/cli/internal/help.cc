/*
 * Builds the help texts as strings, one for the whole application and one for a single command.
 * AppHelp and CommandHelp append section after section to one string, with a tab between names and
 * usage in each row, and pass the whole to AlignColumns as the last step. Rows come from the
 * FlagLine overloads and CommandList, which take their names from Names. String flags are read
 * from the App or Command itself, while the bool flags are passed in by the caller.
 */
#include "pkg/cli/internal/help.h"

#include <string_view>

namespace pixvale::cli {

namespace {

constexpr std::string_view kIndent = "   ";

// The separator goes in only once `out` holds text, so {"help", "h"} with ", " gives "help, h" and
// an empty list gives an empty string.
std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out.append(separator);
    out.append(part);
  }
  return out;
}

std::string DashedNames(const std::string& name, const std::vector<std::string>& aliases,
                        std::string_view placeholder) {
  std::vector<std::string> dashed;
  for (const std::string& each : Names(name, aliases)) {
    // The placeholder is repeated after every name: "config" with alias "c" and placeholder "FILE"
    // becomes "--config FILE, -c FILE". Only one-character names take a single dash.
    dashed.push_back((each.size() > 1 ? "--" : "-") + each +
                     (placeholder.empty() ? "" : " " + std::string(placeholder)));
  }
  return Join(dashed, ", ");
}

std::string FlagLine(const BoolFlag& flag) {
  return std::string(kIndent) + DashedNames(flag.name, flag.aliases, "") + "\t" + flag.usage +
         " (default: false)\n";
}

std::string FlagLine(const StringFlag& flag) {
  return std::string(kIndent) + DashedNames(flag.name, flag.aliases, flag.placeholder) + "\t" +
         flag.usage + "\n";
}

std::string CommandList(const std::vector<Command>& commands) {
  std::string text = "\nCOMMANDS:\n";
  for (const Command& command : commands) {
    text += std::string(kIndent) + Join(Names(command.name, command.aliases), ", ") + "\t" +
            command.usage + "\n";
  }
  return text;
}

}  // namespace

// Built on the first call and kept until the process exits, so callers may hold on to the
// reference.
const BoolFlag& HelpFlag() {
  static const BoolFlag flag{"help", {"h"}, "show help"};
  return flag;
}

const Command& HelpCommand() {
  static const Command command{.name = "help",
                               .aliases = {"h"},
                               .usage = "Shows a list of commands or help for one command",
                               .args_usage = "[command]"};
  return command;
}

std::vector<std::string> Names(const std::string& name, const std::vector<std::string>& aliases) {
  std::vector<std::string> names{name};
  names.insert(names.end(), aliases.begin(), aliases.end());
  return names;
}

std::string AppHelp(const App& app, const std::vector<Command>& commands,
                    const std::vector<BoolFlag>& flags, const std::string& invocation) {
  std::string text = "NAME:\n";
  text += std::string(kIndent) + app.name + (app.usage.empty() ? "" : " - " + app.usage) + "\n";
  text += "\nUSAGE:\n";
  text += std::string(kIndent) + invocation +
          " [global options] command [command options] [arguments...]\n";
  text += CommandList(commands);
  text += "\nGLOBAL OPTIONS:\n";
  for (const StringFlag& flag : app.string_flags) text += FlagLine(flag);
  for (const BoolFlag& flag : flags) text += FlagLine(flag);
  return AlignColumns(text);
}

std::string CommandHelp(const Command& command, const std::vector<BoolFlag>& flags,
                        const std::string& invocation) {
  const std::string help_name = invocation + " " + command.name;
  const bool has_options = !flags.empty() || !command.string_flags.empty();
  std::string text = "NAME:\n";
  text += std::string(kIndent) + help_name + (command.usage.empty() ? "" : " - " + command.usage) +
          "\n";
  text += "\nUSAGE:\n";
  // A command with subcommands gets their list in place of its own args_usage, which is not
  // printed in that case.
  if (!command.subcommands.empty()) {
    text += std::string(kIndent) + help_name + " command [command options] [arguments...]\n";
    text += CommandList(command.subcommands);
  } else {
    // With no options and no args_usage, a command "serve" of "app" reads "app serve
    // [arguments...]".
    text += std::string(kIndent) + help_name + (has_options ? " [command options]" : "") + " " +
            (command.args_usage.empty() ? "[arguments...]" : command.args_usage) + "\n";
  }
  if (has_options) {
    text += "\nOPTIONS:\n";
    for (const StringFlag& flag : command.string_flags) text += FlagLine(flag);
    for (const BoolFlag& flag : flags) text += FlagLine(flag);
    text += std::string(kIndent) + "\n";
  }
  return AlignColumns(text);
}

}  // namespace pixvale::cli
