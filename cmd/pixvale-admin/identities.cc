// users link and users unlink: an account's identity at an OpenID provider, for single sign-on.

#include <ostream>
#include <string>
#include <utility>

#include "cmd/pixvale-admin/commands.h"
#include "cmd/pixvale-admin/environment.h"

namespace pixvale::admin {
namespace {

// Reads args[0] unguarded, so it relies on the ArgumentCount(1, "NAME") check set in
// IdentityCommands. The flags are tested before OpenDatabase, so a missing one is refused without
// a database being opened.
result::Status Link(std::ostream& out, const cli::Context& context) {
  const std::string& username = context.args[0];
  // value_or("") folds an absent flag and one given as an empty string into one case, so --issuer
  // "" is refused just like no --issuer at all.
  const std::string issuer = context.String("issuer").value_or("");
  const std::string subject = context.String("subject").value_or("");
  if (issuer.empty() || subject.empty()) {
    return result::Error{result::Errc::kInvalidArgument, "--issuer and --subject are required"};
  }
  result::Result<std::shared_ptr<db::AdminDatabase>> database = OpenDatabase(context);
  if (!database) return database.error();
  // The database's own error goes back unchanged, and the confirmation below is printed only once
  // the link has been made.
  if (result::Status linked = (*database)->LinkIdentity(username, issuer, subject); !linked) {
    return linked;
  }
  out << "Linked \"" << username << "\" to subject \"" << subject << "\" of " << issuer << ".\n";
  return result::Ok();
}

result::Status Unlink(std::ostream& out, const cli::Context& context) {
  const std::string& username = context.args[0];
  result::Result<std::shared_ptr<db::AdminDatabase>> database = OpenDatabase(context);
  if (!database) return database.error();
  // Takes the user name alone: neither issuer nor subject is needed to remove a link.
  if (result::Status unlinked = (*database)->UnlinkIdentity(username); !unlinked) {
    return unlinked;
  }
  out << "Unlinked \"" << username << "\": it signs in through the provider no more.\n";
  return result::Ok();
}

}  // namespace

// UsersCommand appends these to its own subcommands in this order. A stream cannot be copied, so
// the bound actions refer to `out`, which must outlive the commands.
std::vector<cli::Command> IdentityCommands(std::ostream& out) {
  std::vector<cli::Command> commands;
  commands.push_back(cli::Command{
      .name = "link",
      .usage = "Link an account to its identity at an OpenID provider, for single sign-on",
      .args_usage = "NAME",
      .action = Bind(out, Link),
      .string_flags =
          {
              {.name = "issuer",
               .usage = "the provider's issuer URL, exactly as OIDC_ISSUER_URL",
               .placeholder = "URL"},
              {.name = "subject",
               .usage = "the account's subject (\"sub\") at the provider",
               .placeholder = "SUB"},
          },
      .check = ArgumentCount(1, "NAME"),
  });
  commands.push_back(cli::Command{
      .name = "unlink",
      .usage = "Remove an account's link to an OpenID provider",
      .args_usage = "NAME",
      .action = Bind(out, Unlink),
      .check = ArgumentCount(1, "NAME"),
  });
  return commands;
}

}  // namespace pixvale::admin
