#pragma once

#include <iosfwd>
#include <vector>

#include "pkg/cli/cli.h"

namespace pixvale::admin {

// The command line of pixvale-admin; the commands write their results to `out`.
cli::App NewApp(std::ostream& out);

// The command groups, each in a file of its own.
cli::Command UsersCommand(std::ostream& out);
cli::Command DevicesCommand(std::ostream& out);
cli::Command DatabaseCommand(std::ostream& out);
cli::Command LdapCommand(std::ostream& out);
// users link and users unlink.
std::vector<cli::Command> IdentityCommands(std::ostream& out);

// An action that writes to `out`.
cli::Action Bind(std::ostream& out, result::Status (*action)(std::ostream&, const cli::Context&));

// A check that the command got exactly `count` arguments, named `names` in its message.
cli::Check ArgumentCount(std::size_t count, std::string names);

}  // namespace pixvale::admin
