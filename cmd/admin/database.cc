/*
 * Backs up and checks the server's database from the command line. Each action opens the database
 * through the shared environment helper, calls one method of the manager and either prints a
 * result or returns the error. DatabaseCommand ties the two actions to their argument checks under
 * one "db" command.
 */
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/admin/commands.h"
#include "cmd/admin/environment.h"

namespace pixvale::admin {
namespace {

// Reading the first argument without a test relies on the command's check, which demands exactly
// one.
result::Status Backup(std::ostream& out, const cli::Context& context) {
  const std::string& file = context.args[0];
  result::Result<std::shared_ptr<db::DBManager>> database = OpenDatabase(context);
  if (!database) return database.error();
  if (result::Status written = (*database)->BackupDatabase(file, context.Bool("force")); !written) {
    // Only an existing file gets the hint about --force; the error code is kept, and other errors
    // pass through unchanged.
    if (written.error().code == result::Errc::kAlreadyExists) {
      return result::Error{written.error().code,
                           written.error().message + "; give --force to replace it"};
    }
    return written;
  }
  out << "Backup written to " << file << ".\n";
  return result::Ok();
}

// Problems found are not a failure of CheckDatabase: they come back as a list, which is printed in
// full before the command itself reports an error.
result::Status Check(std::ostream& out, const cli::Context& context) {
  result::Result<std::shared_ptr<db::DBManager>> database = OpenDatabase(context);
  if (!database) return database.error();
  result::Result<std::vector<std::string>> problems = (*database)->CheckDatabase();
  if (!problems) return problems.error();
  for (const std::string& problem : *problems) out << problem << "\n";
  if (problems->empty()) {
    out << "No problems found.\n";
    return result::Ok();
  }
  // Returned as an error so that a damaged database does not end like a sound one; the message
  // carries the count, as in "1 problem found" or "3 problems found".
  return result::Error{result::Errc::kInternal,
                       std::to_string(problems->size()) +
                           (problems->size() == 1 ? " problem found" : " problems found")};
}

}  // namespace

cli::Command DatabaseCommand(std::ostream& out) {
  cli::Command backup{"backup",
                      {},
                      "Write a consistent copy of the live database to FILE, also while the "
                      "server runs",
                      "FILE",
                      {{"force", {}, "replace FILE if it exists"}},
                      Bind(out, Backup)};
  backup.check = ArgumentCount(1, "FILE");
  cli::Command check{"check",
                     {},
                     "Check the file's integrity, its foreign keys and every owner link; exit "
                     "status 1 when a problem is found",
                     "",
                     {},
                     Bind(out, Check)};
  check.check = ArgumentCount(0, "");
  cli::Command database{"db", {}, "Back up and check the database file", "", {}, {}};
  database.subcommands = {std::move(backup), std::move(check)};
  return database;
}

}  // namespace pixvale::admin
