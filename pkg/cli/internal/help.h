#pragma once

// The help texts: the application's and a command's, and the help flag and command that every
// application has.

#include <string>
#include <vector>

#include "pkg/cli/cli.h"

namespace pixvale::cli {

// "--help", "-h": added to the application's and to every command's flags.
const BoolFlag& HelpFlag();

// The built-in "help" command (alias "h"), listed after the application's commands.
const Command& HelpCommand();

// A flag's or command's names: the primary one, then its aliases.
std::vector<std::string> Names(const std::string& name, const std::vector<std::string>& aliases);

// The application's help. `commands` and `flags` are those it runs with (the built-in ones
// added); `invocation` names the program.
std::string AppHelp(const App& app, const std::vector<Command>& commands,
                    const std::vector<BoolFlag>& flags, const std::string& invocation);

// A command's help. `flags` are the command's options when it runs; shown through the help
// command, a command has only the flags it declares itself. `invocation` names the program and
// any parent commands.
std::string CommandHelp(const Command& command, const std::vector<BoolFlag>& flags,
                        const std::string& invocation);

}  // namespace pixvale::cli
