#include "internal/db/migrate.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/db/db_test_support.h"

namespace pixvale::db {
namespace {

using testing_support::DBTest;

// A directory and the path expected once "pixvale.db" is joined to it.
struct PathCase {
  std::string dir;
  std::string path;
};

class JoinPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(JoinPathTest, JoinsAndCleans) {
  EXPECT_EQ(JoinPath(GetParam().dir, "pixvale.db"), GetParam().path) << GetParam().dir;
}

// Between them the cases cover an empty directory, repeated and trailing slashes, "." and "..",
// the latter inside a path, at the root and at the start of a relative path.
INSTANTIATE_TEST_SUITE_P(
    Paths, JoinPathTest,
    testing::Values(PathCase{"/config", "/config/pixvale.db"},
                    PathCase{"/data/", "/data/pixvale.db"}, PathCase{"conf/../db", "db/pixvale.db"},
                    PathCase{"", "pixvale.db"}, PathCase{"//a//./b/", "/a/b/pixvale.db"},
                    PathCase{"/../x", "/x/pixvale.db"}, PathCase{"../up", "../up/pixvale.db"},
                    PathCase{".", "pixvale.db"}));

std::vector<std::pair<std::string, std::string>> Schema(DBTest& test) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const sql::Row& row :
       test.Query("SELECT name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                  "ORDER BY name")) {
    out.emplace_back(row.Text(0), row.Text(1));
  }
  return out;
}

using MigrateTest = DBTest;

TEST_F(MigrateTest, NewFileGetsTheWholeSchema) {
  Start();
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 8);
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            6);
  std::vector<std::string> stored;
  for (const sql::Row& row :
       Query("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid")) {
    stored.push_back(row.Text(0));
  }
  EXPECT_EQ(stored, SchemaStatements(raw_->dialect()));
  // One text in full, so the generator itself is held to the form.
  EXPECT_EQ(Query("SELECT sql FROM sqlite_master WHERE name = 'devices'").at(0).Text(0),
            "CREATE TABLE `devices` (`uuid` uuid,`created_at` datetime,`updated_at` datetime,"
            "`deleted_at` datetime,`name` text NOT NULL,`type` text NOT NULL,`refresh_key` text,"
            "`user_uuid` uuid,PRIMARY KEY (`uuid`),CONSTRAINT `fk_devices_user` FOREIGN KEY "
            "(`user_uuid`) REFERENCES `users`(`uuid`))");
  EXPECT_EQ(
      Query("SELECT sql FROM sqlite_master WHERE name = 'idx_devices_deleted_at'").at(0).Text(0),
      "CREATE INDEX `idx_devices_deleted_at` ON `devices`(`deleted_at`)");
  EXPECT_EQ(Query("SELECT sql FROM sqlite_master WHERE name = 'users'").at(0).Text(0),
            "CREATE TABLE `users` (`uuid` uuid,`created_at` datetime,`updated_at` datetime,"
            "`deleted_at` datetime,`email` text UNIQUE,`username` text UNIQUE,`first_name` text,"
            "`last_name` text,`role` text,`auth_type` text NOT NULL DEFAULT \"Local\","
            "`password` text,PRIMARY KEY (`uuid`))");
  EXPECT_EQ(Query("SELECT sql FROM sqlite_master WHERE name = 'media_tags'").at(0).Text(0),
            "CREATE TABLE `media_tags` (`media_item_uuid` uuid,`tag_uuid` uuid,PRIMARY KEY "
            "(`media_item_uuid`,`tag_uuid`),CONSTRAINT `fk_media_tags_media_item` FOREIGN KEY "
            "(`media_item_uuid`) REFERENCES `media_items`(`uuid`),CONSTRAINT `fk_media_tags_tag` "
            "FOREIGN KEY (`tag_uuid`) REFERENCES `tags`(`uuid`))");
  EXPECT_TRUE(Trace().empty()) << Trace();
}

TEST_F(MigrateTest, SecondStartChangesNothing) {
  Start();
  const auto schema = Schema(*this);
  // SQLite raises schema_version with each schema change, so an unchanged value shows that the
  // second start altered no table or index, not even to the same effect.
  const std::int64_t version = Count("PRAGMA schema_version");
  const std::int64_t changes = Count("PRAGMA data_version");
  // Leaves only the second start's entries for the check at the end.
  ClearTrace();
  Start();
  EXPECT_EQ(Schema(*this), schema);
  EXPECT_EQ(Count("PRAGMA schema_version"), version);
  EXPECT_EQ(Count("PRAGMA data_version"), changes);
  // The account from the first start is found, so no second one is created.
  EXPECT_EQ(Count("SELECT count(*) FROM users"), 1);
  EXPECT_TRUE(Trace().empty()) << Trace();
}

TEST_F(MigrateTest, MissingColumnsAreAddedAndRowsKept) {
  Exec(
      "CREATE TABLE `users` (`uuid` uuid,`created_at` datetime,`updated_at` datetime,"
      "`deleted_at` datetime,`email` text UNIQUE,`username` text UNIQUE,`first_name` text,"
      "`last_name` text,`auth_type` text NOT NULL DEFAULT \"Local\",`password` text,"
      "PRIMARY KEY (`uuid`))");
  Exec(
      "INSERT INTO users (uuid, email, username, auth_type, password) VALUES "
      "('11111111-1111-4111-8111-111111111111', 'a@b', 'kept', 'Local', 'x')");
  // A devices table from before owners were stored.
  Exec(
      "CREATE TABLE `devices` (`uuid` uuid,`created_at` datetime,`updated_at` datetime,"
      "`deleted_at` datetime,`name` text NOT NULL,`type` text NOT NULL,`refresh_key` text,"
      "PRIMARY KEY (`uuid`),CONSTRAINT `fk_devices_user` FOREIGN KEY (`uuid`) REFERENCES "
      "`users`(`uuid`))");
  Exec(
      "INSERT INTO devices (uuid, name, type, refresh_key) VALUES "
      "('22222222-2222-4222-8222-222222222222', 'old', 'iOS', 'k')");
  Start();

  const std::string users =
      Query("SELECT sql FROM sqlite_master WHERE name = 'users'").at(0).Text(0);
  EXPECT_NE(users.find(", `role` text,"), std::string::npos) << users;
  const std::string devices =
      Query("SELECT sql FROM sqlite_master WHERE name = 'devices'").at(0).Text(0);
  EXPECT_NE(devices.find(", `user_uuid` uuid,"), std::string::npos) << devices;
  // The existing account means no bootstrap; its row and the old device stay as they were.
  EXPECT_EQ(Count("SELECT count(*) FROM users"), 1);
  EXPECT_EQ(Query("SELECT username, email, role FROM users").at(0).Text(0), "kept");
  EXPECT_TRUE(Query("SELECT role FROM users").at(0).IsNull(0));
  std::vector<sql::Row> device = Query("SELECT name, user_uuid FROM devices");
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].Text(0), "old");
  EXPECT_TRUE(device[0].IsNull(1));
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE name = 'idx_users_deleted_at'"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE name = 'idx_devices_deleted_at'"), 1);
}

class ColumnCaseTest : public DBTest, public testing::WithParamInterface<std::string> {};

// The engine's column names do not depend on letter case, so a column spelled otherwise is
// present: adding it again would fail and stop the step before the tables after it.
TEST_P(ColumnCaseTest, ColumnInOtherLetterCaseIsPresent) {
  // The table is complete but for the spelling of `role`, so the migration has no column to add.
  Exec(
      "CREATE TABLE `users` (`uuid` uuid,`created_at` datetime,`updated_at` datetime,"
      "`deleted_at` datetime,`email` text UNIQUE,`username` text UNIQUE,`first_name` text,"
      "`last_name` text,`" +
      GetParam() +
      "` text,`auth_type` text NOT NULL DEFAULT \"Local\",`password` text,"
      "PRIMARY KEY (`uuid`))");
  Start();
  // NOCASE matches any spelling, so a count of one means the column was recognised and not
  // doubled.
  EXPECT_EQ(Count("SELECT count(*) FROM pragma_table_info('users') WHERE name = 'role' "
                  "COLLATE NOCASE"),
            1);
  // The full set of tables and the devices index show that the step went on past users.
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 8);
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE name = 'idx_devices_deleted_at'"), 1);
  // The table held no rows, so start-up also went on to create the first account.
  EXPECT_EQ(Count("SELECT count(*) FROM users WHERE username = 'admin'"), 1);
  EXPECT_TRUE(Trace().empty()) << Trace();
}

INSTANTIATE_TEST_SUITE_P(Spellings, ColumnCaseTest, testing::Values("Role", "ROLE", "rOlE"));

// The `user_uuid` column is there but its constraint is not, and the migration reports that
// instead of adding it.
TEST_F(MigrateTest, MissingConstraintStopsThatStepOnly) {
  Exec(
      "CREATE TABLE `devices` (`uuid` uuid,`created_at` datetime,`updated_at` datetime,"
      "`deleted_at` datetime,`name` text NOT NULL,`type` text NOT NULL,`refresh_key` text,"
      "`user_uuid` uuid,PRIMARY KEY (`uuid`))");
  Start();
  // The device step stopped at its table: no index for it...
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE name = 'idx_devices_deleted_at'"), 0);
  // ...while users (earlier in that step) and every later step went ahead.
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 8);
  // The failed device step does not keep start-up from creating the first account.
  EXPECT_EQ(Count("SELECT count(*) FROM users"), 1);
  EXPECT_NE(Trace().find("constraint fk_devices_user is missing from table devices"),
            std::string::npos)
      << Trace();
}

TEST_F(MigrateTest, NotNullColumnWithoutDefaultCannotBeAdded) {
  Exec(
      "CREATE TABLE `tags` (`uuid` uuid,`created_at` datetime,`updated_at` datetime,"
      "`deleted_at` datetime,PRIMARY KEY (`uuid`))");
  // The engine refuses such a column only when the table holds rows.
  Exec("INSERT INTO tags (uuid) VALUES ('66666666-6666-4666-8666-666666666666')");
  Start();
  // The refused ALTER TABLE left the table without the column.
  EXPECT_EQ(Query("SELECT name FROM pragma_table_info('tags') WHERE name = 'name'").size(), 0u);
  // The index is made after the columns, so the failure came before it.
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE name = 'idx_tags_deleted_at'"), 0);
  // The trace carries the refused statement itself, which tells this failure from a missing
  // constraint.
  EXPECT_NE(Trace().find("ALTER TABLE `tags` ADD `name` text NOT NULL"), std::string::npos)
      << Trace();
}

}  // namespace
}  // namespace pixvale::db
