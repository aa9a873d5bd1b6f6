#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.h"
#include "internal/models/identity.h"
#include "internal/models/models.h"
#include "pkg/result/result.h"
#include "pkg/uuid/uuid.h"

namespace pixvale::db {

class Engine;

// The database as the operator's command line works on it, beside the server's DBManager:
// accounts, devices, checks, backups and copies. Every statement waits on a locked file as the
// server's do; each write is one transaction that takes the write lock at its start.
class AdminDatabase {
 public:
  // Opens the database that NewMgr would open and migrates it; no first account is made. A
  // SQLite file only if it exists (kNotFound when there is none yet); a PostgreSQL server in one
  // attempt (kUnavailable when it cannot be reached, kUnauthenticated when it refuses).
  // kInvalidArgument "Unsupported Database" for another database type.
  static result::Result<std::shared_ptr<AdminDatabase>> Attach(const config::Config& config);

  // Stores a new account as DBManager::CreateUser does, a missing e-mail address as NULL (any
  // number of accounts may lack one).
  result::Result<models::User> CreateUser(models::User user);
  // Whether an account, live or soft-deleted, has the user name.
  result::Result<bool> AccountExists(std::string_view username);
  // Live accounts, ordered by user name.
  result::Result<std::vector<models::User>> LiveUsers();
  // Stores a new bcrypt hash for the live account `username`; with `revoke_devices`, every live
  // device of it gets a new refresh key in the same transaction. Returns how many devices were
  // revoked. kNotFound when no live account has the name; kInvalidArgument for a password that
  // bcrypt refuses (nothing is written).
  result::Result<std::int64_t> SetPassword(std::string_view username, std::string_view password,
                                           bool revoke_devices);
  // Soft-deletes the live account and gives its live devices new refresh keys, so that no
  // token of it stays usable; returns how many devices were revoked. kNotFound when no live
  // account has the name, kInvalidArgument when it is the last live account.
  result::Result<std::int64_t> DeleteAccount(std::string_view username);
  // Makes the soft-deleted account live again. kNotFound when no account has the name,
  // kAlreadyExists when it is live.
  result::Status RestoreAccount(std::string_view username);

  // Live devices, each with its owner in User (live or soft-deleted; empty when the owner row
  // is missing), ordered by owner name and creation; with a `username`, only that account's.
  // kNotFound when `username` names no account.
  result::Result<std::vector<models::Device>> LiveDevices(std::string_view username);
  // Gives each live device a new random refresh key; all or none. Returns how many distinct
  // devices. kNotFound (naming the UUID) when one is no live device.
  result::Result<std::int64_t> RevokeDevices(std::vector<uuid::UUID> devices);
  // The same for every live device of the account (live or soft-deleted). kNotFound when no
  // account has the name.
  result::Result<std::int64_t> RevokeDevicesOf(std::string_view username);

  // Every problem found: SQLite's integrity and foreign-key checks (PostgreSQL enforces its
  // keys), then live devices and media items whose owner names no account. Empty when the
  // database is sound.
  result::Result<std::vector<std::string>> CheckDatabase();
  // A consistent copy of the live file in `file` (see sqlite::Backup); kInvalidArgument on
  // PostgreSQL, whose databases pg_dump copies.
  result::Status BackupDatabase(const std::string& file, bool replace);

  // How many rows one table holds.
  struct TableRows {
    std::string_view table;
    std::int64_t rows = 0;
  };
  // Copies every row of every table, soft-deleted ones included, into `target`, a database of
  // the same tables, in one transaction there: all rows or none. Times keep their instant to
  // the microsecond (finer fractions are cut off). Returns each table's rows, counted in the
  // target before the commit and found equal to the source's. kAlreadyExists, with nothing
  // written, when the target holds a row already.
  result::Result<std::vector<TableRows>> CopyInto(AdminDatabase& target);

  // Links the live account to an identity at an OpenID provider, in place of any earlier link
  // of it. kNotFound when no live account has the name, kAlreadyExists when another account
  // holds the pair.
  result::Status LinkIdentity(std::string_view username, std::string_view issuer,
                              std::string_view subject);
  // Removes the account's link. kNotFound when no account has the name or it has no link.
  result::Status UnlinkIdentity(std::string_view username);
  // Every link.
  result::Result<std::vector<models::Identity>> Identities();

  explicit AdminDatabase(std::shared_ptr<Engine> database);

 private:
  std::shared_ptr<Engine> db;
};

}  // namespace pixvale::db
