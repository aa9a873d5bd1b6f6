#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.h"
#include "internal/db/sqlite_file.h"
#include "internal/db/wait.h"
#include "internal/models/identity.h"
#include "internal/models/models.h"
#include "pkg/result/result.h"

namespace pixvale::db {

class Engine;

// The bcrypt cost of every new password hash.
inline constexpr int kBcryptCost = 10;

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

  // ---- For the account page: each restricted to the owner's own live rows ----

  // The owner's live devices, newest first.
  result::Result<std::vector<models::Device>> AccountDevices(const uuid::UUID& owner);
  // Gives the owner's live device a new name. kNotFound ("record not found") when the owner has
  // no such live device.
  result::Status RenameDevice(const uuid::UUID& owner, const uuid::UUID& device,
                              std::string_view name);
  // Logs the owner's live device out: a new refresh key, so that its refresh tokens stop
  // working, and it leaves the live devices. kNotFound as RenameDevice.
  result::Status LogOutDevice(const uuid::UUID& owner, const uuid::UUID& device);
  // The same for every live device of the owner but `keep`, in one transaction; returns how
  // many.
  result::Result<std::int64_t> LogOutOtherDevices(const uuid::UUID& owner, const uuid::UUID& keep);
  // Stores a bcrypt hash of `password` for the live account and logs out its other devices, in
  // one transaction; returns how many. kInvalidArgument for a password bcrypt refuses, kNotFound
  // when no live account has the UUID; nothing is written then.
  result::Result<std::int64_t> ChangePassword(const uuid::UUID& owner, std::string_view password,
                                              const uuid::UUID& keep);

  // Not settled yet: they change nothing.
  result::Status DeleteDevice(const models::Device& device);
  result::Status UpdateRefreshToken(const models::Device& device, std::string_view token);
  result::Status DeleteUser(const models::User& user);
  void UpdatePassword(const models::User& user, std::string_view password);

  // ---- Single sign-on ----

  // The identity of the pair; kNotFound ("record not found") when none is linked.
  result::Result<models::Identity> Identity(std::string_view issuer, std::string_view subject);
  // Stores an account of type "OIDC" without a password, linked to the pair, in one
  // transaction. Its user name is the first of NAME, NAME2, NAME3, ... no account holds; an
  // e-mail address another account holds is left out. kAlreadyExists when the pair is linked
  // already (a login racing this one).
  result::Result<models::User> CreateOidcUser(models::User user, std::string_view issuer,
                                              std::string_view subject);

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

  // Whether the database answers a trivial read within `budget`. PostgreSQL's read waits for
  // the server's answer instead, a new connection at most libpq's 10 s connect timeout.
  result::Status Ping(std::chrono::milliseconds budget);

  explicit DBManager(std::shared_ptr<Engine> database);

 private:
  // Whether an account, live or soft-deleted, holds the user name.
  result::Result<bool> NameTaken(std::string_view username);
  // Creates the first administrator account; any failure is a fatal log entry.
  void bootstrapDatabase(std::string_view admin_password);

  std::shared_ptr<Engine> db;
};

}  // namespace pixvale::db
