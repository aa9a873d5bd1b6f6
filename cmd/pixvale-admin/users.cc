/*
 * Builds the users command and the actions behind its subcommands, which list, add, delete and
 * restore accounts and change passwords. Each action opens the database for itself, makes its
 * calls and returns the first error unchanged or reworded; a confirmation is printed only after
 * the change has succeeded. The actions share no state beyond the output stream bound to them.
 * Where a password is needed, the checks that can refuse the request come before it is read.
 * UsersCommand ties the actions to their flags and adds the link and unlink commands at the end.
 */
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/serialize.hpp>

#include "cmd/pixvale-admin/commands.h"
#include "cmd/pixvale-admin/environment.h"
#include "cmd/pixvale-admin/format.h"
#include "cmd/pixvale-admin/password.h"
#include "internal/auth/directory.h"

namespace pixvale::admin {
namespace {

// Fetches accounts and identities separately and joins them in memory by UUID. Both lists are
// complete before any output, so a failed query prints no partial table.
result::Status List(std::ostream& out, const cli::Context& context) {
  result::Result<std::shared_ptr<db::AdminDatabase>> database = OpenDatabase(context);
  if (!database) return database.error();
  result::Result<std::vector<models::User>> users = (*database)->LiveUsers();
  if (!users) return users.error();
  result::Result<std::vector<models::Identity>> identities = (*database)->Identities();
  if (!identities) return identities.error();
  // Returns a pointer into `identities`, valid while that vector is alive and unchanged, or null
  // for an account without a link. The scan is linear and the first match wins.
  auto identity_of = [&](const models::User& user) -> const models::Identity* {
    for (const models::Identity& identity : *identities) {
      if (identity.User.UUID == user.UUID) return &identity;
    }
    return nullptr;
  };
  // The identity shows only where single sign-on is in use, so that the list stays as it was
  // elsewhere.
  const bool linked = !identities->empty();
  // The JSON form needs no test of `linked`: the Identity key is added only to entries that have
  // one.
  if (context.Bool("json")) {
    boost::json::array list;
    for (const models::User& user : *users) {
      boost::json::value entry = models::ToJSON(user);
      if (const models::Identity* identity = identity_of(user)) {
        // ToJSON has to yield a JSON object for as_object() to work. The braced list of
        // string-keyed pairs becomes a nested object, not an array.
        entry.as_object()["Identity"] = {{"Issuer", identity->Issuer},
                                         {"Subject", identity->Subject}};
      }
      list.push_back(std::move(entry));
    }
    out << boost::json::serialize(list) << "\n";
    return result::Ok();
  }
  std::vector<std::vector<std::string>> rows{{"USERNAME", "EMAIL", "ROLE", "AUTH", "CREATED"}};
  // Header and rows must grow together: with any identity present every row has six cells,
  // otherwise five.
  if (linked) rows.front().push_back("IDENTITY");
  for (const models::User& user : *users) {
    rows.push_back(
        {user.Username, user.Email, user.Role, user.AuthType, UTCSeconds(user.CreatedAt)});
    if (!linked) continue;
    const models::Identity* identity = identity_of(user);
    // An account without a link still gets an empty cell, which keeps its row as long as the
    // header. Subject 42 shows as "42@" followed by the issuer.
    rows.back().push_back(identity ? identity->Subject + "@" + identity->Issuer : "");
  }
  out << cli::AlignTable(rows);
  return result::Ok();
}

// Also used for duplicates, so a name already taken reaches the caller as kInvalidArgument and no
// longer as kAlreadyExists.
result::Error Failure(std::string message) {
  return result::Error{result::Errc::kInvalidArgument, std::move(message)};
}

// Which of the two a refused account repeats: the user name when an account has it.
result::Error Taken(db::AdminDatabase& database, const std::string& username,
                    const std::string& email) {
  // Runs after the insert has failed, only to word the message. When both name and e-mail are
  // taken the name is reported; when the name is free the e-mail is blamed by elimination. If this
  // query fails, its error replaces the original one.
  result::Result<bool> named = database.AccountExists(username);
  if (!named) return named.error();
  if (!*named) return Failure("the e-mail address \"" + email + "\" is taken");
  return Failure("the user name \"" + username + "\" is taken (by a live or deleted account)");
}

// Goes from the cheapest refusal to the dearest: flags and name first, then opening the database,
// then the password, so nobody types a password for a command that was bound to fail earlier.
result::Status Add(std::ostream& out, const cli::Context& context) {
  models::User user;
  user.Username = context.args[0];
  user.Email = context.String("email").value_or("");
  user.Role = context.String("role").value_or("");
  user.FirstName = context.String("first-name").value_or("");
  user.LastName = context.String("last-name").value_or("");
  // The default applies only when the flag is absent. The comparison is exact, so --auth ldap and
  // --auth "" are both refused.
  user.AuthType = context.String("auth").value_or("Local");
  if (user.AuthType != "Local" && user.AuthType != "LDAP") {
    return Failure("--auth must be Local or LDAP, not \"" + user.AuthType + "\"");
  }
  if (user.Username.empty()) return Failure("the user name is empty");
  result::Result<std::shared_ptr<db::AdminDatabase>> database = OpenDatabase(context);
  if (!database) return database.error();
  // For an LDAP account standard input is not read at all; the password field is filled by
  // auth::UnknowablePassword() instead.
  result::Result<std::string> password =
      user.AuthType == "LDAP" ? auth::UnknowablePassword() : ReadNewPassword();
  if (!password) return password.error();
  user.Password = std::move(*password);
  result::Result<models::User> created = (*database)->CreateUser(user);
  if (!created) {
    // Only this code is reworded, since it does not tell which value clashed. Other errors pass
    // through as they are.
    if (created.error().code == result::Errc::kAlreadyExists) {
      return Taken(**database, user.Username, user.Email);
    }
    return created.error();
  }
  // The UUID comes from the returned record, not from `user`, and is the only output, so a script
  // can capture it directly.
  out << created->UUID.String() << "\n";
  return result::Ok();
}

// Asked before the password is typed, so that a mistyped name costs no typing.
result::Status RequireLive(db::AdminDatabase& database, const std::string& username) {
  // Searches the live accounts only, so a soft-deleted name ends in kNotFound like one that never
  // existed. Names are compared exactly.
  result::Result<std::vector<models::User>> users = database.LiveUsers();
  if (!users) return users.error();
  for (const models::User& user : *users) {
    if (user.Username != username) continue;
    if (user.AuthType == "LDAP") {
      return Failure("\"" + username +
                     "\" is an LDAP account: its password lives in the directory, change it there");
    }
    return result::Ok();
  }
  return result::Error{result::Errc::kNotFound, "no live user \"" + username + "\""};
}

result::Status Passwd(std::ostream& out, const cli::Context& context) {
  const std::string& username = context.args[0];
  result::Result<std::shared_ptr<db::AdminDatabase>> database = OpenDatabase(context);
  if (!database) return database.error();
  // This is an early answer, not a guarantee: the account can change while the password is typed,
  // so the result of SetPassword is still checked below.
  if (result::Status live = RequireLive(**database, username); !live) return live;
  result::Result<std::string> password = ReadNewPassword();
  if (!password) return password.error();
  const bool keep = context.Bool("keep-devices");
  // The last argument asks for revocation and is therefore the opposite of --keep-devices. On
  // success the result holds the number of devices revoked.
  result::Result<std::int64_t> revoked = (*database)->SetPassword(username, *password, !keep);
  if (!revoked) return revoked.error();
  out << "Password of \"" << username << "\" changed.\n";
  if (keep) {
    out << "Devices kept: their refresh tokens still work.\n";
  } else {
    out << "Revoked " << Devices(*revoked) << ". " << kAccessTokensNote << "\n";
  }
  return result::Ok();
}

// Does not go through RequireLive, so an LDAP account is not turned away here as it is by Passwd;
// whether the name can be deleted is decided by DeleteAccount.
result::Status Delete(std::ostream& out, const cli::Context& context) {
  const std::string& username = context.args[0];
  result::Result<std::shared_ptr<db::AdminDatabase>> database = OpenDatabase(context);
  if (!database) return database.error();
  result::Result<std::int64_t> revoked = (*database)->DeleteAccount(username);
  if (!revoked) return revoked.error();
  out << "Deleted \"" << username << "\" and revoked " << Devices(*revoked) << ". "
      << kAccessTokensNote << "\n";
  return result::Ok();
}

// Asks for no password and changes none here; the message tells the operator that the devices have
// to log in again.
result::Status Restore(std::ostream& out, const cli::Context& context) {
  const std::string& username = context.args[0];
  result::Result<std::shared_ptr<db::AdminDatabase>> database = OpenDatabase(context);
  if (!database) return database.error();
  if (result::Status restored = (*database)->RestoreAccount(username); !restored) {
    return restored;
  }
  out << "Restored \"" << username << "\". Its devices log in again to get new tokens.\n";
  return result::Ok();
}

}  // namespace

cli::Command UsersCommand(std::ostream& out) {
  // Designated initializers must follow the order in which cli::Command declares its members:
  // flags before action, and action before string_flags.
  cli::Command list{
      .name = "list",
      .usage = "List the live accounts, by user name",
      .flags = {{.name = "json", .usage = "print a JSON array"}},
      .action = Bind(out, List),
      .check = ArgumentCount(0, ""),
  };
  cli::Command add{
      .name = "add",
      .usage =
          "Create an account and print its UUID; a Local account's password is read from "
          "standard input, or prompted for on a terminal",
      .args_usage = "NAME",
      .action = Bind(out, Add),
      .string_flags =
          {
              {.name = "email",
               .usage = "the account's e-mail address (default: none)",
               .placeholder = "ADDR"},
              {.name = "role", .usage = "the account's role", .placeholder = "ROLE"},
              {.name = "first-name", .usage = "the account's first name", .placeholder = "X"},
              {.name = "last-name", .usage = "the account's last name", .placeholder = "Y"},
              {.name = "auth",
               .usage = "Local (the default) or LDAP: a directory user, who logs in with the "
                        "directory's password (none is asked for)",
               .placeholder = "TYPE"},
          },
      .check = ArgumentCount(1, "NAME"),
  };
  cli::Command passwd{
      .name = "passwd",
      .usage = "Set a new password, read as for add, and revoke every device of the account",
      .args_usage = "NAME",
      .flags = {{.name = "keep-devices", .usage = "leave the account's devices logged in"}},
      .action = Bind(out, Passwd),
      .check = ArgumentCount(1, "NAME"),
  };
  cli::Command remove{
      .name = "delete",
      .usage = "Soft-delete an account and revoke its devices; the last live account stays",
      .args_usage = "NAME",
      .action = Bind(out, Delete),
      .check = ArgumentCount(1, "NAME"),
  };
  cli::Command restore{
      .name = "restore",
      .usage = "Make a soft-deleted account live again",
      .args_usage = "NAME",
      .action = Bind(out, Restore),
      .check = ArgumentCount(1, "NAME"),
  };
  // The commands above are moved from here and must not be used afterwards.
  cli::Command users{
      .name = "users",
      .usage = "Manage accounts",
      .subcommands = {std::move(list), std::move(add), std::move(passwd), std::move(remove),
                      std::move(restore)},
  };
  // The returned vector lives until the loop ends, so its elements can be moved out one by one.
  // link and unlink thus come after restore.
  for (cli::Command& command : IdentityCommands(out)) {
    users.subcommands.push_back(std::move(command));
  }
  return users;
}

}  // namespace pixvale::admin
