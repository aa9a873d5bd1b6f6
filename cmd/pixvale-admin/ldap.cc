/*
 * Builds the ldap command, whose test subcommand reads the directory settings, searches for one
 * name and prints the DN of the entry found. Each step runs only if the one before it succeeded,
 * and the first error is returned to the caller.
 */
#include <ostream>
#include <string>

#include "cmd/pixvale-admin/commands.h"
#include "cmd/pixvale-admin/environment.h"
#include "internal/auth/directory.h"

namespace pixvale::admin {
namespace {

// What a login of NAME would search for, without its password.
result::Status Test(std::ostream& out, const cli::Context& context) {
  result::Result<config::LdapConfig> config = ReadLdapConfiguration(context);
  if (!config) return config.error();
  const auth::DirectoryAccounts directory(*config);
  // An error from the search is returned before anything is printed, so `out` receives either one
  // DN line or nothing.
  result::Result<auth::DirectoryEntry> entry = directory.Find(context.args[0]);
  if (!entry) return entry.error();
  out << entry->DN << "\n";
  return result::Ok();
}

}  // namespace

cli::Command LdapCommand(std::ostream& out) {
  cli::Command test{
      .name = "test",
      .usage =
          "Search the directory as a login of NAME would and print the DN found; exit status 1 "
          "unless exactly one entry matches",
      .args_usage = "NAME",
      .action = Bind(out, Test),
      .check = ArgumentCount(1, "NAME"),
  };
  return cli::Command{
      .name = "ldap",
      .usage = "Check the directory settings (LDAP_*)",
      .subcommands = {std::move(test)},
  };
}

}  // namespace pixvale::admin
