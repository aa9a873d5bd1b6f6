/*
 * Lists the devices of a server and revokes them by changing their refresh keys. Both actions open
 * the database through OpenDatabase and return its errors as they are. The argument rules sit in
 * the checks that DevicesCommand attaches, and Revoke depends on its check to know that it was
 * given either UUIDs or an account, never both.
 */
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/serialize.hpp>

#include "cmd/pixvale-admin/commands.h"
#include "cmd/pixvale-admin/environment.h"
#include "cmd/pixvale-admin/format.h"
#include "pkg/uuid/uuid.h"

namespace pixvale::admin {
namespace {

// Without --user an empty account name is passed on, so one query serves both forms of the
// command.
result::Status List(std::ostream& out, const cli::Context& context) {
  result::Result<std::shared_ptr<db::AdminDatabase>> database = OpenDatabase(context);
  if (!database) return database.error();
  result::Result<std::vector<models::Device>> devices =
      (*database)->LiveDevices(context.String("user").value_or(""));
  if (!devices) return devices.error();
  // The JSON form returns early and holds nothing but the array, which is "[]" when there are no
  // devices; the table form would still have its heading row.
  if (context.Bool("json")) {
    boost::json::array list;
    for (const models::Device& device : *devices) list.push_back(models::ToJSON(device));
    out << boost::json::serialize(list) << "\n";
    return result::Ok();
  }
  std::vector<std::vector<std::string>> rows{{"UUID", "USER", "TYPE", "NAME", "CREATED"}};
  for (const models::Device& device : *devices) {
    rows.push_back({device.UUID.String(), device.User.Username, device.Type, device.Name,
                    UTCSeconds(device.CreatedAt)});
  }
  out << cli::AlignTable(rows);
  return result::Ok();
}

// Exactly one way of choosing devices must be used. Giving neither is refused too, so a bare
// "devices revoke" cannot be taken to mean every device.
std::string RevokeForms(const cli::Context& context) {
  const bool by_user = context.String("user").has_value();
  if (by_user && !context.args.empty()) return "give device UUIDs or --user NAME, not both";
  if (!by_user && context.args.empty()) return "give device UUIDs or --user NAME";
  return "";
}

// Parses every UUID before opening the database, so one malformed argument among several stops the
// command with no device revoked.
result::Status Revoke(std::ostream& out, const cli::Context& context) {
  std::vector<uuid::UUID> devices;
  for (const std::string& arg : context.args) {
    result::Result<uuid::UUID> device = uuid::Parse(arg);
    if (!device) {
      return result::Error{result::Errc::kInvalidArgument, "malformed UUID \"" + arg + "\""};
    }
    devices.push_back(*device);
  }
  result::Result<std::shared_ptr<db::AdminDatabase>> database = OpenDatabase(context);
  if (!database) return database.error();
  std::optional<std::string> user = context.String("user");
  // With --user the UUID list is empty, as RevokeForms has made sure, and is left unused.
  result::Result<std::int64_t> revoked =
      user ? (*database)->RevokeDevicesOf(*user) : (*database)->RevokeDevices(std::move(devices));
  if (!revoked) return revoked.error();
  // The number comes from the database and not from the arguments, and the note reminds the
  // operator that access tokens outlive the change.
  out << "Revoked " << Devices(*revoked) << ". " << kAccessTokensNote << "\n";
  return result::Ok();
}

}  // namespace

cli::Command DevicesCommand(std::ostream& out) {
  cli::Command list{
      .name = "list",
      .usage = "List the live devices with their owners",
      .flags = {{.name = "json", .usage = "print a JSON array"}},
      .action = Bind(out, List),
      .string_flags = {{.name = "user",
                        .usage = "only the devices of this account",
                        .placeholder = "NAME"}},
      .check = ArgumentCount(0, ""),
  };
  // Uses a check of its own in place of ArgumentCount, since the number of UUIDs is open and
  // depends on --user.
  cli::Command revoke{
      .name = "revoke",
      .usage = "Give devices new refresh keys, so that their refresh tokens stop working",
      .args_usage = "UUID... | --user NAME",
      .action = Bind(out, Revoke),
      .string_flags = {{.name = "user",
                        .usage = "every device of this account",
                        .placeholder = "NAME"}},
      .check = RevokeForms,
  };
  return cli::Command{
      .name = "devices",
      .usage = "Manage devices",
      .subcommands = {std::move(list), std::move(revoke)},
  };
}

}  // namespace pixvale::admin
