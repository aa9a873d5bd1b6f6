/*
 * Starts the manager on a SQLite file and reads the same file through the fixture's own
 * connection, so that the stored text is compared with what the manager returned. The second
 * connection also shows whether calls that report success have written anything.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/db/db.h"
#include "internal/db/db_test_support.h"
#include "internal/db/errors.h"
#include "internal/db/stored_time.h"
#include "pkg/textio/scoped_time_zone.h"
#include "tests/support/result_matchers.h"

// What the manager does on SQLite that is SQLite's own: its stored text forms and its change
// counter.
namespace pixvale::db {
namespace {
using ::pixvale::result::IsOk;

using testing_support::UserNamed;
using textio::ScopedTimeZone;
using ManagerTest = testing_support::DBTest;

TEST_F(ManagerTest, CreatedAtIsStoredInTheLocalZone) {
  // POSIX zone strings count westward, so "CET-1" lies one hour east of UTC: offset 3600, stored
  // suffix "+01:00". It has to be in force before CreateDevice takes the time.
  ScopedTimeZone tz("CET-1");
  std::shared_ptr<DBManager> db = Start();
  models::Device device;
  device.Name = "tablet";
  device.Type = "Android";
  result::Result<models::Device> created = db->CreateDevice(device);
  ASSERT_THAT(created, IsOk());
  EXPECT_EQ(created->CreatedAt.offset_seconds, 3600);
  std::vector<sql::Row> rows = Query("SELECT created_at, updated_at, deleted_at FROM devices");
  ASSERT_EQ(rows.size(), 1u);
  // Written in the zone it was taken in, and read back as the same instant.
  const std::string stored = rows[0].Text(0);
  EXPECT_EQ(stored.substr(stored.size() - 6), "+01:00") << stored;
  EXPECT_EQ(stored, FormatStoredTime(created->CreatedAt));
  EXPECT_EQ(ParseStoredTime(stored), created->CreatedAt);
  EXPECT_EQ(rows[0].Text(0), rows[0].Text(1));
  EXPECT_TRUE(rows[0].IsNull(2));
}

TEST_F(ManagerTest, OperationsWithoutEffectChangeNothing) {
  std::shared_ptr<DBManager> db = Start();
  result::Result<models::User> admin = db->User(UserNamed("admin"));
  ASSERT_THAT(admin, IsOk());
  // SQLite changes this number for a connection when another connection commits. Both readings
  // therefore go through the fixture's connection while the manager writes through its own; equal
  // numbers mean that none of the three calls below committed a change.
  const std::int64_t version = Count("PRAGMA data_version");
  const std::string before = Query("SELECT password FROM users").at(0).Text(0);
  EXPECT_TRUE(db->DeleteUser(*admin));
  EXPECT_TRUE(db->UpdateRefreshToken(models::Device{}, "t"));
  db->UpdatePassword(*admin, "new");
  EXPECT_EQ(Query("SELECT password FROM users").at(0).Text(0), before);
  EXPECT_EQ(Count("PRAGMA data_version"), version);
  EXPECT_TRUE(db->User(UserNamed("admin")).has_value());
  EXPECT_EQ(ErrUserAlreadyExists.code, result::Errc::kAlreadyExists);
  EXPECT_EQ(ErrUserAlreadyExists.message, "user already exists");
}

}  // namespace
}  // namespace pixvale::db
