/*
 * Puts together the admin tool's command line: the app with its four command groups, and the
 * helpers those groups use to bind an action to the output stream and to check how many arguments
 * came.
 */
#include <string>
#include <utility>

#include "cmd/pixvale-admin/commands.h"

namespace pixvale::admin {

cli::App NewApp(std::ostream& out) {
  return cli::App{
      .name = "pixvale-admin",
      .usage = "Manage the accounts, devices and database of a Pixvale server, also while it runs.",
      .commands = {UsersCommand(out), DevicesCommand(out), DatabaseCommand(out), LdapCommand(out)},
      .string_flags = {{.name = "env-file",
                        .usage = "read KEY=VALUE lines from FILE (systemd EnvironmentFile "
                                 "syntax) over the environment",
                        .placeholder = "FILE"}},
      .flags_after_arguments = true,
      .command_required = true,
      .usage_error_status = 2,
  };
}

// Holds a reference to the stream, not a copy, so the stream has to live as long as the app.
cli::Action Bind(std::ostream& out, result::Status (*action)(std::ostream&, const cli::Context&)) {
  return [&out, action](const cli::Context& context) { return action(out, context); };
}

// Returns a message, or an empty string when the count is right. A count of 0 with one argument
// given reads "expected no arguments, got 1".
cli::Check ArgumentCount(std::size_t count, std::string names) {
  return [count, names = std::move(names)](const cli::Context& context) -> std::string {
    if (context.args.size() == count) return "";
    const std::string wanted =
        count == 0 ? "no arguments" : "exactly " + std::to_string(count) + " (" + names + ")";
    return "expected " + wanted + ", got " + std::to_string(context.args.size());
  };
}

}  // namespace pixvale::admin
