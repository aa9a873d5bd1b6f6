// The copy of a SQLite database into an empty PostgreSQL one, on the throwaway server of
// scripts/with-postgres.
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <source_location>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/db/db_test_support.h"
#include "internal/db/engine.h"
#include "internal/db/rows.h"
#include "internal/db/schema.h"
#include "pkg/postgres/postgres.h"
#include "tests/support/postgres_cluster.h"

namespace pixvale::db {
namespace {

using result::IsOk;
using testing::HasSubstr;

// Every table in the order the copy fills them.
std::vector<const schema::Table*> AllTables() {
  // Join tables follow both tables they refer to. The identities table is absent because the
  // source has it only after an account was linked.
  return {&schema::ServerSettings().table, &schema::Users().table, &schema::Devices().table,
          &schema::MediaItems().table,     &schema::Tags().table,  &schema::MediaTags(),
          &schema::Albums().table,         &schema::MediaAlbums()};
}

// A value as text that both engines give alike: times as their UTC instant, to `digits` of a
// second.
std::string Canonical(const schema::Value& value, int digits) {
  // The alternatives are tried one by one; what is left must be text, since std::get throws for
  // another type.
  if (std::holds_alternative<std::monostate>(value)) return "NULL";
  if (const auto* id = std::get_if<uuid::UUID>(&value)) return id->String();
  if (const auto* time = std::get_if<models::Time>(&value)) {
    // Drops 9 - digits decimal places: 123456789 ns gives 123456 for 6 digits and stays whole for
    // 9. Leading zeros are not padded, so 5000 ns gives ".5" for 6 digits; that is enough to
    // compare two dumps made with the same digits, but it is not a decimal fraction.
    std::int32_t fraction = time->nanos;
    for (int i = digits; i < 9; ++i) fraction /= 10;
    return std::to_string(time->seconds) + "." + std::to_string(fraction);
  }
  return std::get<std::string>(value);
}

// Every row of `table` in key order, each value canonical.
std::vector<std::vector<std::string>> Dump(Engine& engine, const schema::Table& table,
                                           int digits = 6) {
  std::string sql = "SELECT " + rows::ColumnList(table) + " FROM `" + std::string(table.name) + "`";
  // Sorting by the full primary key makes two dumps comparable row by row, whatever order the
  // engines store rows in.
  for (std::size_t i = 0; i < table.primary_key.size(); ++i) {
    sql.append(i == 0 ? " ORDER BY `" : ",`").append(table.primary_key[i]) += '`';
  }
  result::Result<std::vector<sql::Row>> read =
      engine.pool().Query(sql, {}, std::source_location::current());
  // EXPECT rather than ASSERT, because ASSERT cannot return from a function with a result. A
  // failed read has already failed the test when the empty dump is returned.
  EXPECT_THAT(read, IsOk()) << sql;
  std::vector<std::vector<std::string>> out;
  if (!read) return out;
  for (const sql::Row& row : *read) {
    std::vector<std::string>& values = out.emplace_back();
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      values.push_back(
          Canonical(rows::FromColumn(row, i, table.columns[i].type, engine.dialect()), digits));
    }
  }
  return out;
}

// The fixture's PostgreSQL database as the target, and a SQLite file in its directory as the
// source, with a raw pool on each (raw_ on the target).
class CopyTest : public testing_support::DBTest {
 protected:
  void SetUp() override {
    // Must come first: the lines below use the config_ and dir_ it prepares.
    DBTest::SetUp();
    ASSERT_EQ(testing_support::TestEngine(), config::DatabaseType::kPostgreSQL);
    // The source differs from the target's configuration in the engine alone, so both share the
    // directory and the administrator's password.
    source_config_ = config_;
    source_config_.DBType = config::DatabaseType::kSQLite;
    // A second, raw connection to the source file, for statements and dumps that bypass the
    // manager.
    source_ = std::make_unique<Engine>(sqlite::Database::Open((dir_ / kDatabaseFile).string()));
  }

  void TearDown() override {
    // Released before the base fixture, the reverse of SetUp. The manager and the admin handle on
    // the source live on until the fixture object is destroyed.
    source_.reset();
    DBTest::TearDown();
  }

  std::shared_ptr<AdminDatabase> Target() {
    // Attach creates the tables but no account. Starting a manager here instead would bootstrap an
    // administrator, and the copy would refuse the target as not empty.
    result::Result<std::shared_ptr<AdminDatabase>> target = AdminDatabase::Attach(config_);
    EXPECT_THAT(target, IsOk());
    return target ? *target : nullptr;
  }

  void SourceExec(const std::string& statement) {
    result::Result<std::int64_t> done =
        source_->pool().Exec(statement, {}, std::source_location::current());
    // Returns from this helper only; a caller goes on unless it checks for fatal failures itself.
    ASSERT_THAT(done, IsOk()) << statement;
  }

  // Accounts (one soft-deleted), their devices, a media item with a tag and an album, and a
  // setting whose times carry nanoseconds.
  void FillSource() {
    // A new manager on the empty file bootstraps "admin", so the source holds three accounts once
    // alice and bob are added.
    source_db_ = DBManager::NewMgr(source_config_);
    DBManager* db = source_db_.get();
    for (const char* name : {"alice", "bob"}) {
      models::User user;
      user.Username = name;
      user.Email = std::string(name) + "@example.org";
      user.Password = std::string(name) + "-password";
      result::Result<models::User> created = db->CreateUser(user);
      ASSERT_THAT(created, IsOk());
      models::Device device;
      device.User = *created;
      device.Name = std::string(name) + "'s phone";
      device.Type = "Mobile";
      ASSERT_THAT(db->CreateDevice(device), IsOk());
      // Kept for its UUID, which owns the media item and is compared after the copy.
      if (created->Username == "alice") alice_ = *created;
    }
    result::Result<std::shared_ptr<AdminDatabase>> admin = AdminDatabase::Attach(source_config_);
    ASSERT_THAT(admin, IsOk());
    source_admin_ = *admin;
    // Comes after bob's device was stored, so the source has a device whose owner is soft-deleted.
    // Admin and alice are still live, so bob is not the last account, whose deletion would be
    // refused.
    ASSERT_THAT(source_admin_->DeleteAccount("bob"), IsOk());
    models::MediaItem item;
    item.User = alice_;
    item.RelPath = "2026/12/beach.jpg";
    // One tag and one album give one row in each of the two join tables as well.
    item.Tags = std::vector<models::Tag>{models::Tag{{}, "sea"}};
    item.Albums = std::vector<models::Album>{models::Album{{}, "Holidays"}};
    ASSERT_THAT(db->CreateMediaItem(item), IsOk());
    // Written as plain SQL to fix the stored text of the times: nine decimals and an offset other
    // than UTC, which the copy has to cut and convert.
    SourceExec(
        "INSERT INTO `server_settings` (`uuid`,`created_at`,`updated_at`,`deleted_at`,`name`,"
        "`description`,`value`) VALUES ('3f2c6a1e-8b4d-4c2a-9e1f-0a1b2c3d4e5f',"
        "'2026-12-21 07:08:09.123456789+01:00','2026-12-21 07:08:09.999999999+01:00',NULL,"
        "'theme','The colour scheme','dark')");
  }

  std::int64_t TargetRows(const schema::Table& table) {
    return Count("SELECT COUNT(*) FROM `" + std::string(table.name) + "`");
  }

  config::Config source_config_;
  std::unique_ptr<Engine> source_;
  std::shared_ptr<DBManager> source_db_;
  std::shared_ptr<AdminDatabase> source_admin_;
  models::User alice_;
};

TEST_F(CopyTest, CopiesEveryRowOfEveryTableAndCountsThem) {
  ASSERT_NO_FATAL_FAILURE(FillSource());
  std::shared_ptr<AdminDatabase> target = Target();
  ASSERT_NE(target, nullptr);

  result::Result<std::vector<AdminDatabase::TableRows>> copied = source_admin_->CopyInto(*target);
  ASSERT_THAT(copied, IsOk());
  std::vector<std::pair<std::string, std::int64_t>> reported;
  for (const AdminDatabase::TableRows& table : *copied)
    reported.emplace_back(table.table, table.rows);
  // The order matters as much as the numbers: it is the order in which the tables were filled. The
  // three users are admin, alice and the soft-deleted bob; both devices count, bob's included.
  const std::vector<std::pair<std::string, std::int64_t>> expected = {
      {"server_settings", 1}, {"users", 3},  {"devices", 2},     {"media_items", 1}, {"tags", 1},
      {"media_tags", 1},      {"albums", 1}, {"media_albums", 1}};
  EXPECT_EQ(reported, expected);

  for (const schema::Table* table : AllTables()) {
    SCOPED_TRACE(std::string(table->name));
    // Both sides are dumped to 6 digits, so the source's nanoseconds do not show up as a
    // difference here; the check with 9 digits below covers the cut.
    EXPECT_EQ(Dump(*raw_, *table), Dump(*source_, *table));
  }
  // The soft-deleted account came along as such.
  result::Result<sql::Row> deleted =
      raw_->pool().QueryRow("SELECT `username` FROM `users` WHERE `deleted_at` IS NOT NULL", {},
                            std::source_location::current());
  ASSERT_THAT(deleted, IsOk());
  EXPECT_EQ(deleted->Text(0), "bob");

  // Nanoseconds are cut to microseconds, not rounded: .123456789 and .999999999 stay within
  // their microsecond.
  const std::vector<std::vector<std::string>> settings =
      Dump(*raw_, schema::ServerSettings().table, 9);
  ASSERT_EQ(settings.size(), 1u);
  // 07:08:09 at +01:00 is 06:08:09 UTC, which is 1797833289 seconds. Columns 1 and 2 are
  // created_at and updated_at.
  EXPECT_EQ(settings[0][1], "1797833289.123456000");
  // Rounding would have given 1797833290.000000000, a second later.
  EXPECT_EQ(settings[0][2], "1797833289.999999000");
}

TEST_F(CopyTest, LinkedIdentitiesComeAlongWhereTheSourceHasThem) {
  ASSERT_NO_FATAL_FAILURE(FillSource());
  // The one difference from the first test's source, whose report ends with media_albums.
  ASSERT_THAT(source_admin_->LinkIdentity("alice", "https://id.example.com", "a-1"), IsOk());
  std::shared_ptr<AdminDatabase> target = Target();
  ASSERT_NE(target, nullptr);
  result::Result<std::vector<AdminDatabase::TableRows>> copied = source_admin_->CopyInto(*target);
  ASSERT_THAT(copied, IsOk());
  ASSERT_FALSE(copied->empty());
  // Reported last because it is copied last, after the accounts it refers to.
  EXPECT_EQ(copied->back().table, "identities");
  EXPECT_EQ(copied->back().rows, 1);
  result::Result<std::vector<models::Identity>> identities = target->Identities();
  ASSERT_THAT(identities, IsOk());
  ASSERT_EQ(identities->size(), 1u);
  EXPECT_EQ((*identities)[0].Subject, "a-1");
  // The account keeps its UUID through the copy, so the link still finds its owner.
  EXPECT_EQ((*identities)[0].User.UUID, alice_.UUID);
}

struct HeldCase {
  std::string name;
  std::string statement;  // run on the target before the copy
  // The table that holds the arranged row, and so the only one expected to have a row after the
  // refusal.
  const schema::Table* table;
  std::string message;
};

// GoogleTest finds this by its name and prints the case with it; otherwise it would show the
// struct as raw bytes.
void PrintTo(const HeldCase& held, std::ostream* os) { *os << held.name; }

class RefusedTest : public CopyTest, public testing::WithParamInterface<HeldCase> {};

TEST_P(RefusedTest, ATargetThatHoldsRowsGetsNothing) {
  ASSERT_NO_FATAL_FAILURE(FillSource());
  std::shared_ptr<AdminDatabase> target = Target();
  ASSERT_NE(target, nullptr);
  // Comes after Target(), which creates the tables the statement inserts into.
  result::Result<std::int64_t> arranged =
      raw_->pool().Exec(GetParam().statement, {}, std::source_location::current());
  ASSERT_THAT(arranged, IsOk());

  result::Result<std::vector<AdminDatabase::TableRows>> copied = source_admin_->CopyInto(*target);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().code, result::Errc::kAlreadyExists);
  EXPECT_EQ(copied.error().message, GetParam().message);
  for (const schema::Table* table : AllTables()) {
    // The arranged row must survive alone: 1 in its own table, 0 in the others, although the
    // source has rows for all of them.
    EXPECT_EQ(TargetRows(*table), table == GetParam().table ? 1 : 0) << table->name;
  }
}

// The two cases cover the two wordings of the refusal, one for accounts and one that names the
// table. For the tag, the tables before it are counted first and found empty.
INSTANTIATE_TEST_SUITE_P(
    Copy, RefusedTest,
    testing::Values(
        HeldCase{"Account",
                 "INSERT INTO `users` (`uuid`,`created_at`,`updated_at`,`username`,`password`) "
                 "VALUES ('0b8f6a4e-2d7c-4f1b-9a3e-5c6d7e8f9a0b',"
                 "'2026-12-21 07:00:00+00:00','2026-12-21 07:00:00+00:00','admin','x')",
                 &schema::Users().table,
                 "the target database already holds 1 account; nothing was copied"},
        HeldCase{"Tag",
                 "INSERT INTO `tags` (`uuid`,`created_at`,`updated_at`,`name`) "
                 "VALUES ('0b8f6a4e-2d7c-4f1b-9a3e-5c6d7e8f9a0b',"
                 "'2026-12-21 07:00:00+00:00','2026-12-21 07:00:00+00:00','sea')",
                 &schema::Tags().table,
                 "the target database already holds 1 row in table `tags`; nothing was copied"}),
    [](const testing::TestParamInfo<HeldCase>& held) { return held.param.name; });

TEST_F(CopyTest, ARowTheTargetRefusesLeavesItEmpty) {
  ASSERT_NO_FATAL_FAILURE(FillSource());
  // A device whose owner is missing: SQLite does not enforce the owner's key, PostgreSQL does.
  SourceExec(
      "INSERT INTO `devices` (`uuid`,`created_at`,`updated_at`,`name`,`type`,`refresh_key`,"
      "`user_uuid`) VALUES ('ffffffff-2d7c-4f1b-9a3e-5c6d7e8f9a0b','2026-12-21 07:00:00+00:00',"
      "'2026-12-21 07:00:00+00:00','orphan','Mobile','key',"
      "'11111111-2d7c-4f1b-9a3e-5c6d7e8f9a0b')");
  std::shared_ptr<AdminDatabase> target = Target();
  ASSERT_NE(target, nullptr);

  result::Result<std::vector<AdminDatabase::TableRows>> copied = source_admin_->CopyInto(*target);
  ASSERT_FALSE(copied.has_value());
  // The settings and accounts had already been inserted when the device was refused, so the zero
  // counts below show that the rollback reached back over earlier tables.
  EXPECT_THAT(copied.error().message, HasSubstr("copying table `devices`: "));
  // PostgreSQL's own message, with the constraint's name, must come through inside the copy's
  // message.
  EXPECT_THAT(copied.error().message, HasSubstr("fk_devices_user"));
  EXPECT_THAT(copied.error().message, HasSubstr("; nothing was copied"));
  for (const schema::Table* table : AllTables()) EXPECT_EQ(TargetRows(*table), 0) << table->name;
}

}  // namespace
}  // namespace pixvale::db
