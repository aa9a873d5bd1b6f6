// users link and users unlink: an account's identity at an OpenID provider, for single sign-on.

#include <ostream>
#include <string>
#include <utility>

#include "cmd/admin/commands.h"
#include "cmd/admin/environment.h"

namespace pixvale::admin {
namespace {

// The account name is the sole argument, guaranteed by the command's check. The issuer and subject
// come as flags and are tested here, before the database is opened.
result::Status Link(std::ostream& out, const cli::Context& context) {
  const std::string& username = context.args[0];
  const std::string issuer = context.String("issuer").value_or("");
  const std::string subject = context.String("subject").value_or("");
  // A flag left out and a flag given an empty value both end up as an empty string, so one test
  // refuses either.
  if (issuer.empty() || subject.empty()) {
    return result::Error{result::Errc::kInvalidArgument, "--issuer and --subject are required"};
  }
  result::Result<std::shared_ptr<db::AdminDatabase>> database = OpenDatabase(context);
  if (!database) return database.error();
  // A failure from the database is returned as it is, so the confirmation is printed only after
  // the link was made.
  if (result::Status linked = (*database)->LinkIdentity(username, issuer, subject); !linked) {
    return linked;
  }
  out << "Linked \"" << username << "\" to subject \"" << subject << "\" of " << issuer << ".\n";
  return result::Ok();
}

// Needs no issuer or subject: the account name alone selects the link to remove.
result::Status Unlink(std::ostream& out, const cli::Context& context) {
  const std::string& username = context.args[0];
  result::Result<std::shared_ptr<db::AdminDatabase>> database = OpenDatabase(context);
  if (!database) return database.error();
  if (result::Status unlinked = (*database)->UnlinkIdentity(username); !unlinked) {
    return unlinked;
  }
  out << "Unlinked \"" << username << "\": it signs in through the provider no more.\n";
  return result::Ok();
}

}  // namespace

// Returns the two commands as a list instead of a group of their own, so the caller can place them
// among its other subcommands.
std::vector<cli::Command> IdentityCommands(std::ostream& out) {
  cli::Command link{
      "link", {}, "Link an account to its identity at an OpenID provider, for single sign-on",
      "NAME", {}, Bind(out, Link)};
  link.string_flags = {
      {"issuer", {}, "the provider's issuer URL, exactly as OIDC_ISSUER_URL", "URL"},
      {"subject", {}, "the account's subject (\"sub\") at the provider", "SUB"}};
  // Counts the arguments only; it does not notice a missing flag, which is left to Link.
  link.check = ArgumentCount(1, "NAME");
  cli::Command unlink{"unlink", {}, "Remove an account's link to an OpenID provider",
                      "NAME",   {}, Bind(out, Unlink)};
  unlink.check = ArgumentCount(1, "NAME");
  // Built with push_back so that the commands are moved; an initializer list would copy them.
  std::vector<cli::Command> commands;
  commands.push_back(std::move(link));
  commands.push_back(std::move(unlink));
  return commands;
}

}  // namespace pixvale::admin
