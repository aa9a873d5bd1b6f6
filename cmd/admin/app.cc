/*
 * Builds the command tree of the admin tool and the two helpers its command groups share. Bind
 * turns a plain function into an action that writes to the given stream, and ArgumentCount makes
 * the check that looks at a command's arguments.
 */
#include <string>
#include <utility>

#include "cmd/admin/commands.h"

namespace pixvale::admin {

cli::App NewApp(std::ostream& out) {
  cli::App app;
  app.name = "pixvale-admin";
  app.usage = "Manage the accounts, devices and database of a Pixvale server, also while it runs.";
  app.string_flags = {{"env-file",
                       {},
                       "read KEY=VALUE lines from FILE (systemd EnvironmentFile syntax) over the "
                       "environment",
                       "FILE"}};
  app.commands = {UsersCommand(out), DevicesCommand(out), DatabaseCommand(out), LdapCommand(out)};
  app.usage_status = 2;
  return app;
}

// The stream is captured by reference, so it must outlive the app and every action bound to it.
cli::Action Bind(std::ostream& out, result::Status (*action)(std::ostream&, const cli::Context&)) {
  return [&out, action](const cli::Context& context) { return action(out, context); };
}

// An empty string means the arguments are fine. With a count of 1 named FILE, two arguments give
// "expected exactly 1 (FILE), got 2".
cli::Check ArgumentCount(std::size_t count, std::string names) {
  return [count, names = std::move(names)](const cli::Context& context) -> std::string {
    if (context.args.size() == count) return "";
    const std::string wanted =
        count == 0 ? "no arguments" : "exactly " + std::to_string(count) + " (" + names + ")";
    return "expected " + wanted + ", got " + std::to_string(context.args.size());
  };
}

}  // namespace pixvale::admin
