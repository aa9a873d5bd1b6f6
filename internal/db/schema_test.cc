#include "internal/db/schema.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/db/engine.h"
#include "internal/db/rows.h"

namespace pixvale::db {
namespace {

// Different fills give different ids, so an owner's UUID read into the record's own shows up.
uuid::UUID Id(std::uint8_t fill) {
  uuid::UUID id;
  id.bytes.fill(fill);
  return id;
}

// The nanoseconds use all nine digits, so a stored form that drops some of them fails the
// comparison.
models::Time At(std::int64_t seconds, std::int32_t offset) {
  return models::Time{seconds, 123456789, offset};
}

// The three instants are one second apart, so swapped time columns are noticed.
void FillBase(models::Base& base) {
  base.UUID = Id(1);
  base.CreatedAt = At(1609866271, 3600);
  base.UpdatedAt = At(1609866272, -18000);
  base.DeletedAt = At(1609866273, 0);
}

// A SQLite engine whose file is never opened: its dialect reads the rows built here.
const Engine& SQLite() {
  static const Engine engine(sqlite::Database::Open("unused.db"));
  return engine;
}

// Every field of `record` survives its row: written as bound values, read back as a row of
// those values. `record` sets every field, so a field read into another's place shows.
template <typename Record>
void ExpectRoundTrip(const schema::RecordTable<Record>& table, const Record& record) {
  std::vector<sql::Value> columns;
  for (const sql::Param& param : rows::Params(table, record)) columns.push_back(param.value);
  ASSERT_EQ(columns.size(), table.table.columns.size());
  const Record read = rows::ReadRecord(table, sql::Row(columns), SQLite().dialect());
  for (const schema::Field<Record>& field : table.fields) {
    SCOPED_TRACE(std::string(table.table.name) + "." + std::string(field.column.name));
    EXPECT_TRUE(schema::IsSet(field.write(record), field.nullable));
    EXPECT_EQ(field.write(read), field.write(record));
  }
}

TEST(SchemaTest, EveryRecordSurvivesItsRow) {
  models::User user;
  FillBase(user);
  user.Email = "e@x";
  user.Username = "name";
  user.FirstName = "first";
  user.LastName = "last";
  user.Role = "role";
  user.AuthType = "LDAP";
  user.Password = "$2a$10$hash";
  ExpectRoundTrip(schema::Users(), user);

  models::Device device;
  FillBase(device);
  device.User.UUID = Id(2);
  device.Name = "phone";
  device.Type = "iOS";
  device.RefreshKey = "key";
  ExpectRoundTrip(schema::Devices(), device);

  models::MediaItem item;
  FillBase(item);
  item.User.UUID = Id(3);
  // -62135596800 is the start of 0001-01-01 UTC in Unix seconds, so this is one day later: a date
  // long before 1970 that still counts as set.
  item.EXIFDate = At(-62135596800 + 86400, 7200);
  item.Latitude = "1.5";
  item.Longitude = "-2.5";
  item.MediaType = "Video";
  item.RelPath = "a/b.jpg";
  ExpectRoundTrip(schema::MediaItems(), item);

  models::Tag tag;
  FillBase(tag);
  tag.Name = "tag";
  ExpectRoundTrip(schema::Tags(), tag);

  models::ServerSetting setting;
  FillBase(setting);
  setting.Name = "n";
  setting.Description = "d";
  setting.Value = "v";
  ExpectRoundTrip(schema::ServerSettings(), setting);
}

// NULL reads as the empty value; an absent optional stays absent, a present one is a condition
// even when it holds the zero time.
TEST(SchemaTest, EmptyValuesAndNull) {
  const models::Device read =
      rows::ReadRecord(schema::Devices(), sql::Row(std::vector<sql::Value>(8)), SQLite().dialect());
  EXPECT_TRUE(read.UUID.IsNil());
  EXPECT_TRUE(read.CreatedAt.IsZero());
  EXPECT_FALSE(read.DeletedAt.has_value());
  EXPECT_EQ(read.Name, "");
  EXPECT_TRUE(read.User.UUID.IsNil());

  EXPECT_FALSE(schema::IsSet(std::monostate{}, true));
  EXPECT_TRUE(schema::IsSet(models::Time{}, true));
  EXPECT_FALSE(schema::IsSet(models::Time{}, false));
  EXPECT_FALSE(schema::IsSet(std::string(), false));
  EXPECT_FALSE(schema::IsSet(uuid::UUID{}, false));
  EXPECT_TRUE(schema::IsSet(Id(9), false));
}

}  // namespace
}  // namespace pixvale::db
