#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.h"
#include "internal/models/models.h"
#include "pkg/result/result.h"

namespace pixvale::db {

class Engine;

// The database file's name inside the configuration directory.
inline constexpr std::string_view kDatabaseFile = "pixvale.db";

// Whether a read may wait for a lock or a free connection. An engine that cannot read without
// waiting answers every kNever read with kWouldWait.
enum class Wait { kMay, kNever };

// The one gateway to the database. Safe for use from many threads at once.
class DBManager {
 public:
  // Checks the database type, opens the SQLite file or reaches the PostgreSQL server (waiting up
  // to 30 s for one that cannot be reached yet), migrates the schema and creates the first
  // account when there is none. Every failure it acts on is a fatal log entry (exit 1).
  static std::shared_ptr<DBManager> NewMgr(const config::Config& config);

  // How an account without an e-mail address stores it: as the empty text, which the unique
  // constraint lets only one account hold, or as NULL, which any number of accounts may.
  enum class MissingEmail { kEmptyText, kNull };

  // Hashes the clear password with bcrypt and stores the account. ErrUserAlreadyExists when a
  // stored account, live or soft-deleted, holds its user name or e-mail address.
  result::Result<models::User> CreateUser(models::User user,
                                          MissingEmail missing_email = MissingEmail::kEmptyText);
  // The first live account, by uuid, matching every non-empty field of `query`.
  // kNotFound ("record not found") when none matches or `query` has no such field.
  result::Result<models::User> User(const models::User& query);

  // Stores the device under a fresh UUID and refresh key, owned by device.User.UUID.
  result::Result<models::Device> CreateDevice(models::Device device);
  // As User(); a non-nil query.User.UUID also restricts the owner. With Wait::kNever,
  // kWouldWait where the read would have had to wait.
  result::Result<models::Device> Device(const models::Device& query, Wait wait = Wait::kMay);

  // Stores the item with its tags, albums and join rows in one transaction.
  result::Result<models::MediaItem> CreateMediaItem(models::MediaItem item);
  // The live items of `user` that `album` holds.
  result::Result<std::vector<models::MediaItem>> MediaItemsFromAlbum(const models::User& user,
                                                                     const models::Album& album);

  // Not settled yet: they change nothing.
  result::Status DeleteDevice(const models::Device& device);
  result::Status UpdateRefreshToken(const models::Device& device, std::string_view token);
  result::Status DeleteUser(const models::User& user);
  void UpdatePassword(const models::User& user, std::string_view password);

  // ---- The login throttle's counts, shared by the servers of a PostgreSQL database ----
  // kInvalidArgument on another engine, whose server counts in its own process.

  // Creates the table of the counts where it is missing.
  result::Status PrepareLoginFailures();
  // How long until `key` has fewer than `limit` refusals in its window; zero when it has now.
  result::Result<std::chrono::seconds> LoginFailureHold(std::string_view key, std::int64_t limit,
                                                        std::chrono::seconds window);
  // One more refusal of `key`; a key whose window has ended starts a new one.
  result::Status AddLoginFailure(std::string_view key, std::chrono::seconds window);
  result::Status ClearLoginFailures(std::string_view key);
  // Drops the counts whose window has ended.
  result::Status SweepLoginFailures(std::chrono::seconds window);

  // ---- For the operator's command line ----
  // Every statement waits on a locked file as the server's do; each write is one transaction.

  // Opens the database that NewMgr would open and migrates it; no first account is made. A
  // SQLite file only if it exists (kNotFound when there is none yet); a PostgreSQL server in one
  // attempt (kUnavailable when it cannot be reached, kUnauthenticated when it refuses).
  // kInvalidArgument "Unsupported Database" for another database type.
  static result::Result<std::shared_ptr<DBManager>> Attach(const config::Config& config);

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
  result::Result<std::vector<TableRows>> CopyInto(DBManager& target);

  // Whether the database answers a trivial read within `budget`. PostgreSQL's read waits for
  // the server's answer instead, a new connection at most libpq's 10 s connect timeout.
  result::Status Ping(std::chrono::milliseconds budget);

  explicit DBManager(std::shared_ptr<Engine> database);

 private:
  // Creates the first administrator account; any failure is a fatal log entry.
  void bootstrapDatabase(std::string_view admin_password);

  std::shared_ptr<Engine> db;
};

}  // namespace pixvale::db
