#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.h"
#include "internal/models/models.h"
#include "pkg/result/result.h"

namespace pixvale::sqlite {
class Database;
}

namespace pixvale::db {

// Whether a read may wait for a lock or a free connection. An engine that cannot read without
// waiting answers every kNever read with kWouldWait.
enum class Wait { kMay, kNever };

// The one gateway to the database. Safe for use from many threads at once.
class DBManager {
 public:
  // Checks the database type, opens the file, migrates the schema and creates the first
  // account when there is none. Every failure it acts on is a fatal log entry (exit 1).
  static std::shared_ptr<DBManager> NewMgr(const config::Config& config);

  // Hashes the clear password with bcrypt and stores the account.
  result::Result<models::User> CreateUser(models::User user);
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

  explicit DBManager(std::shared_ptr<sqlite::Database> database);

 private:
  // Creates the first administrator account; any failure is a fatal log entry.
  void bootstrapDatabase(std::string_view admin_password);

  std::shared_ptr<sqlite::Database> db;
};

}  // namespace pixvale::db
