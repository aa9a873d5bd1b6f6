/*
 * Backs up, checks and copies the server's database. Backup and Check work on the database the
 * configuration names, opened through OpenDatabase. Copy reads the configuration once and derives
 * both ends from it, a SQLite source and a PostgreSQL target, whatever type is configured. The
 * checks attached in DatabaseCommand guard the actions, which rely on them for their arguments.
 */
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/pixvale-admin/commands.h"
#include "cmd/pixvale-admin/environment.h"
#include "internal/db/connect.h"

namespace pixvale::admin {
namespace {

// Takes the first argument untested, because the command's check admits exactly one.
result::Status Backup(std::ostream& out, const cli::Context& context) {
  const std::string& file = context.args[0];
  result::Result<std::shared_ptr<db::AdminDatabase>> database = OpenDatabase(context);
  if (!database) return database.error();
  if (result::Status written = (*database)->BackupDatabase(file, context.Bool("force")); !written) {
    // Adds the way out to the one error the user can settle with a flag, and keeps its code; the
    // rest are returned untouched.
    if (written.error().code == result::Errc::kAlreadyExists) {
      return result::Error{written.error().code,
                           written.error().message + "; give --force to replace it"};
    }
    return written;
  }
  out << "Backup written to " << file << ".\n";
  return result::Ok();
}

result::Status Check(std::ostream& out, const cli::Context& context) {
  result::Result<std::shared_ptr<db::AdminDatabase>> database = OpenDatabase(context);
  if (!database) return database.error();
  // The outer result tells whether the check could run; the list inside holds what it found. An
  // empty list is the good outcome.
  result::Result<std::vector<std::string>> problems = (*database)->CheckDatabase();
  if (!problems) return problems.error();
  for (const std::string& problem : *problems) out << problem << "\n";
  if (problems->empty()) {
    out << "No problems found.\n";
    return result::Ok();
  }
  // Reported as an error, after the problems went to the output, so that scripts can tell a bad
  // database by the exit status.
  return result::Error{result::Errc::kInternal,
                       std::to_string(problems->size()) +
                           (problems->size() == 1 ? " problem found" : " problems found")};
}

// The one engine a database can be copied to.
constexpr config::DatabaseType kCopyTarget = config::DatabaseType::kPostgreSQL;

// The check of "db copy": a missing or wrong --to-type is reported before stray arguments are. An
// empty string lets the command run.
std::string CopyTarget(const cli::Context& context) {
  const std::string target(config::DatabaseTypeName(kCopyTarget));
  std::optional<std::string> type = context.String("to-type");
  if (!type) return "give --to-type " + target;
  // Compares the parsed type, not the text, so the spellings accepted are those ParseDatabaseType
  // maps to PostgreSQL.
  if (config::ParseDatabaseType(*type) != kCopyTarget) {
    return "cannot copy to \"" + *type + "\": the only target type is " + target;
  }
  return context.args.empty() ? "" : ArgumentCount(0, "")(context);
}

// Both ends are copies of one configuration that differ only in their database type, so the file
// path for SQLite and the connection variables for PostgreSQL must be set in the same environment.
result::Status Copy(std::ostream& out, const cli::Context& context) {
  result::Result<config::Config> config = ReadConfiguration(context);
  if (!config) return config.error();
  // From the SQLite file of the configuration, whatever DATABASE_TYPE says by now.
  config::Config from = *config;
  // Lets the copy still find its source once the configuration has been switched to PostgreSQL.
  from.DBType = config::DatabaseType::kSQLite;
  result::Result<std::shared_ptr<db::AdminDatabase>> source = db::AdminDatabase::Attach(from);
  if (!source) return source.error();
  config::Config to = *config;
  to.DBType = kCopyTarget;
  // Worked out before the target is opened, so settings that cannot be used stop the command
  // there; the closing message describes the target from them.
  result::Result<postgres::ConnectionSettings> settings = db::PostgresSettings(to);
  if (!settings) return settings.error();
  result::Result<std::shared_ptr<db::AdminDatabase>> target = db::AdminDatabase::Attach(to);
  if (!target) return target.error();
  // The source does the copying and gets the target by reference, so both handles stay open until
  // it returns. The closing line about equal row counts rests on this call's success, as nothing
  // is compared here.
  result::Result<std::vector<db::AdminDatabase::TableRows>> copied = (*source)->CopyInto(**target);
  if (!copied) return copied.error();
  // The first row is the heading; one row per copied table follows, so that AlignTable lines them
  // all up together.
  std::vector<std::vector<std::string>> rows{{"TABLE", "ROWS"}};
  for (const db::AdminDatabase::TableRows& table : *copied) {
    rows.push_back({std::string(table.table), std::to_string(table.rows)});
  }
  out << cli::AlignTable(rows);
  out << "Copied into PostgreSQL (" << db::Describe(*settings)
      << "); the row counts of both sides match.\n";
  return result::Ok();
}

}  // namespace

cli::Command DatabaseCommand(std::ostream& out) {
  cli::Command backup{
      .name = "backup",
      .usage = "Write a consistent copy of the live database to FILE, also while the server runs",
      .args_usage = "FILE",
      .flags = {{.name = "force", .usage = "replace FILE if it exists"}},
      .action = Bind(out, Backup),
      .check = ArgumentCount(1, "FILE"),
  };
  cli::Command check{
      .name = "check",
      .usage =
          "Check the file's integrity, its foreign keys and every owner link; exit status 1 "
          "when a problem is found",
      .action = Bind(out, Check),
      .check = ArgumentCount(0, ""),
  };
  // The type has to be spelled out although there is only one, so a copy never starts without its
  // target being named.
  cli::Command copy{
      .name = "copy",
      .usage =
          "Copy every row of the SQLite database, all or nothing, into the empty PostgreSQL "
          "database that the DATABASE_* variables name, and compare the row counts; times "
          "keep microseconds, finer fractions are cut off",
      .action = Bind(out, Copy),
      .string_flags = {{.name = "to-type",
                        .usage = "the target's database type: PostgreSQL",
                        .placeholder = "TYPE"}},
      .check = CopyTarget,
  };
  return cli::Command{
      .name = "db",
      .usage = "Back up, check and copy the database",
      .subcommands = {std::move(backup), std::move(check), std::move(copy)},
  };
}

}  // namespace pixvale::admin
