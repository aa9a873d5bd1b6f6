/*
 * Drives the manager's public calls on whichever engine the test program links. Start comes first
 * in the tests, because it creates the tables and the administrator; the fixture's raw connection
 * then works on the same database, arranging rows the manager would not write and counting what it
 * left behind. The administrator is therefore part of every count of users, and its empty e-mail
 * address is already taken. The statement trace and the captured log are checked as well, for
 * their wording and for keeping passwords and keys out.
 */
#include "internal/db/db.h"

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/db/db_test_support.h"
#include "internal/db/errors.h"
#include "pkg/bcrypt/bcrypt.h"
#include "tests/support/result_matchers.h"
#include "tests/support/trace_form.h"

namespace pixvale::db {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;

using testing_support::DBTest;
using ManagerTest = DBTest;

// Sets only the fields a new account needs here. The UUID and the authentication type stay empty
// for CreateUser to fill, and the password "pw" is what later checks verify the hash against.
models::User MakeUser(std::string username, std::string email) {
  models::User user;
  user.Username = std::move(username);
  user.Email = std::move(email);
  user.Password = "pw";
  return user;
}

TEST_F(ManagerTest, FirstStartBootstrapsTheAdministrator) {
  std::shared_ptr<DBManager> db = Start();
  // The whole list is compared, so one more message at info level, or the two in another order,
  // fails the test.
  EXPECT_EQ(
      capture_.Messages(log::Level::kInfo),
      (std::vector<std::string>{"[query] Bootstrapping database.", "[db] Creating user: admin"}));
  std::vector<sql::Row> rows = Query(
      "SELECT username, auth_type, email, first_name, last_name, role, password, "
      "deleted_at FROM users");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Text(0), "admin");
  EXPECT_EQ(rows[0].Text(1), "Local");
  // Columns 2 to 5 are email, first_name, last_name and role. They hold empty strings, not NULL,
  // which matters for email: a unique column accepts repeated NULLs but not a second empty string.
  for (std::size_t column = 2; column <= 5; ++column) {
    EXPECT_FALSE(rows[0].IsNull(column));
    EXPECT_EQ(rows[0].Text(column), "");
  }
  const std::string hash = rows[0].Text(6);
  // A bcrypt hash has a fixed length: 7 characters of version and cost ("$2a$10$"), 22 of salt and
  // 31 of digest make 60.
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_EQ(hash.substr(0, 7), "$2a$10$");
  EXPECT_TRUE(bcrypt::Verify("admin-password", hash));
  EXPECT_TRUE(rows[0].IsNull(7));
}

TEST_F(ManagerTest, SecondStartCreatesNoAccount) {
  Start();
  // Opened after the first Start, so that the two bootstrap messages fall outside it and an empty
  // list speaks for the second Start alone.
  log::CaptureForTest second;
  Start();
  EXPECT_TRUE(second.Messages(log::Level::kInfo).empty());
  EXPECT_EQ(Count("SELECT count(*) FROM users"), 1);
}

TEST_F(ManagerTest, CreateUserHashesAndFillsDefaults) {
  std::shared_ptr<DBManager> db = Start();
  models::User input = MakeUser("bob", "bob@example.org");
  // A UUID chosen by the caller must not survive: CreateUser replaces it with one of its own.
  input.UUID.bytes.fill(7);
  result::Result<models::User> created = db->CreateUser(input);
  ASSERT_THAT(created, IsOk());
  EXPECT_NE(created->UUID, input.UUID);
  EXPECT_EQ(created->AuthType, "Local");
  EXPECT_FALSE(created->CreatedAt.IsZero());
  EXPECT_EQ(created->CreatedAt, created->UpdatedAt);
  EXPECT_TRUE(bcrypt::Verify("pw", created->Password));

  // Reads the account back by username alone and compares it with the returned one, so that the
  // values handed to the caller are shown to be those stored, including the generated UUID and the
  // hash.
  models::User query;
  query.Username = "bob";
  result::Result<models::User> found = db->User(query);
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->UUID, created->UUID);
  EXPECT_EQ(found->Password, created->Password);
  EXPECT_EQ(found->Email, "bob@example.org");
  EXPECT_EQ(found->CreatedAt, created->CreatedAt);
  EXPECT_FALSE(found->DeletedAt.has_value());
}

TEST_F(ManagerTest, OverlongPasswordIsRefusedNotCut) {
  std::shared_ptr<DBManager> db = Start();
  models::User user = MakeUser("long", "long@example.org");
  // One byte more than the 72 that bcrypt takes in. If the password were cut instead, every other
  // password with the same first 72 bytes would open the account.
  user.Password = std::string(73, 'p');
  result::Result<models::User> created = db->CreateUser(user);
  ASSERT_THAT(created, HasErrc(result::Errc::kInvalidArgument));
  EXPECT_EQ(capture_.Messages(log::Level::kError),
            std::vector<std::string>{"bcrypt: password length exceeds 72 bytes"});
  EXPECT_EQ(Count("SELECT count(*) FROM users WHERE username = 'long'"), 0);
}

// A new account that collides with a stored one in exactly one of the two unique columns; the
// other value is fresh, so the engine's error can name only `column`.
struct DuplicateCase {
  std::string username;
  std::string email;
  std::string column;  // the one the stored account holds already
};

class UniqueTest : public DBTest, public testing::WithParamInterface<DuplicateCase> {};

TEST_P(UniqueTest, StoredValuesCannotRepeat) {
  std::shared_ptr<DBManager> db = Start();
  ASSERT_TRUE(db->CreateUser(MakeUser("carol", "carol@example.org")).has_value());
  const std::int64_t before = Count("SELECT count(*) FROM users");
  result::Result<models::User> again =
      db->CreateUser(MakeUser(GetParam().username, GetParam().email));
  ASSERT_THAT(again, HasErrc(result::Errc::kAlreadyExists));
  // The caller gets the same message whichever column collided. Which one it was can be read only
  // in the trace, checked below.
  EXPECT_EQ(again.error().message, ErrUserAlreadyExists.message);
  EXPECT_EQ(Count("SELECT count(*) FROM users"), before);
  // The refused insert is traced with the engine's error and its values, the password hash
  // redacted.
  const std::string trace = Trace();
  // For the first case on SQLite this looks for "UNIQUE constraint failed: users.username";
  // PostgreSQL names the constraint "users_username_key" instead.
  EXPECT_NE(trace.find(testing_support::UniqueViolation("users", GetParam().column)),
            std::string::npos)
      << trace;
  // The closing parenthesis is part of the search: the password is the last value of the insert,
  // so this finds the redaction in the password's place. The search for "$2a$" then rules out a
  // hash elsewhere in the trace.
  EXPECT_NE(trace.find("'[redacted]')"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("$2a$"), std::string::npos) << trace;
}

INSTANTIATE_TEST_SUITE_P(Columns, UniqueTest,
                         testing::Values(DuplicateCase{"carol", "other@example.org", "username"},
                                         DuplicateCase{"dave", "carol@example.org", "email"},
                                         // The administrator has the empty e-mail address already.
                                         DuplicateCase{"erin", "", "email"},
                                         DuplicateCase{"admin", "x@example.org", "username"}));

TEST_F(ManagerTest, SoftDeletedRowsStillHoldTheirNames) {
  std::shared_ptr<DBManager> db = Start();
  // Written directly, with deleted_at set. The new account below has another e-mail address, so
  // the refusal can come only from the username: uniqueness covers deleted rows even though
  // lookups pass over them.
  Exec(
      "INSERT INTO users (uuid, email, username, auth_type, deleted_at) VALUES "
      "('33333333-3333-4333-8333-333333333333', 'gone@example.org', 'gone', 'Local', "
      "'2021-01-01 00:00:00+00:00')");
  result::Result<models::User> again = db->CreateUser(MakeUser("gone", "new@example.org"));
  ASSERT_THAT(again, HasErrc(result::Errc::kAlreadyExists));
}

// One query and the username of the account it should find; nullopt stands for a lookup that ends
// in kNotFound.
struct LookupCase {
  std::string name;
  models::User query;
  std::optional<std::string> found_username;
};

class UserLookupTest : public DBTest, public testing::WithParamInterface<LookupCase> {};

// Each case runs against the same five accounts: admin, frank, the deleted one, and the two
// editors "second" and "first". A query with several fields set must match on all of them.
TEST_P(UserLookupTest, MatchesNonEmptyFieldsOfLiveRowsExactly) {
  std::shared_ptr<DBManager> db = Start();
  ASSERT_TRUE(db->CreateUser(MakeUser("frank", "frank@example.org")).has_value());
  Exec(
      "INSERT INTO users (uuid, email, username, role, auth_type, deleted_at) VALUES "
      "('44444444-4444-4444-8444-444444444444', 'del@example.org', 'deleted', 'r', 'Local', "
      "'2021-01-01 00:00:00+00:00')");
  // Two live rows of one role: the lower uuid comes first.
  Exec(
      "INSERT INTO users (uuid, email, username, role, auth_type) VALUES "
      "('bbbbbbbb-0000-4000-8000-000000000000', 'b@x', 'second', 'editor', 'Local'), "
      "('aaaaaaaa-0000-4000-8000-000000000000', 'a@x', 'first', 'editor', 'Local')");
  ClearTrace();
  result::Result<models::User> got = db->User(GetParam().query);
  if (GetParam().found_username) {
    ASSERT_THAT(got, IsOk()) << GetParam().name;
    EXPECT_EQ(got->Username, *GetParam().found_username);
  } else {
    ASSERT_THAT(got, HasErrc(result::Errc::kNotFound)) << GetParam().name;
    EXPECT_EQ(got.error().message, "record not found");
  }
}

// Builds a lookup query. A field left empty sets no condition, so Q("", "", "editor") searches by
// role alone.
models::User Q(std::string username, std::string email = "", std::string role = "") {
  models::User query;
  query.Username = std::move(username);
  query.Email = std::move(email);
  query.Role = std::move(role);
  return query;
}

// "second" is inserted before "first" but has the higher uuid (bbbb... against aaaa...), so
// getting "first" shows sorting and not insertion order. The empty query must find nothing, where
// a statement without conditions would return some live account.
INSTANTIATE_TEST_SUITE_P(
    Queries, UserLookupTest,
    testing::Values(LookupCase{"exact", Q("admin"), "admin"},
                    LookupCase{"case counts", Q("Admin"), std::nullopt},
                    LookupCase{"by email", Q("", "frank@example.org"), "frank"},
                    LookupCase{"both must match", Q("frank", "other@example.org"), std::nullopt},
                    LookupCase{"soft-deleted", Q("deleted"), std::nullopt},
                    LookupCase{"ordered by uuid", Q("", "", "editor"), "first"},
                    LookupCase{"empty query", Q(""), std::nullopt}),
    [](const testing::TestParamInfo<LookupCase>& param_info) {
      // GoogleTest accepts only letters, digits and underscores in the names of parameterised
      // tests, so "soft-deleted" becomes "soft_deleted". The names must also stay distinct after
      // this.
      std::string name = param_info.param.name;
      for (char& c : name) {
        if (c == ' ' || c == '-') c = '_';
      }
      return name;
    });

TEST_F(ManagerTest, NotFoundIsTracedButAnEmptyQueryTouchesNothing) {
  std::shared_ptr<DBManager> db = Start();
  // Drops whatever Start has traced, so that the trace is empty below only if the lookup itself
  // ran no traced statement.
  ClearTrace();
  result::Result<models::User> empty = db->User(models::User{});
  ASSERT_THAT(empty, HasErrc(result::Errc::kNotFound));
  EXPECT_TRUE(Trace().empty()) << Trace();

  result::Result<models::User> missing = db->User(Q("nobody"));
  ASSERT_THAT(missing, HasErrc(result::Errc::kNotFound));
  const std::string trace = tests::NormaliseTrace(Trace());
  const std::string prefix = "\r\n<stamp> \x1b[31;1minternal/db/users.cc:";
  ASSERT_EQ(trace.substr(0, prefix.size()), prefix) << trace;
  // The source line of the statement stands between the prefix and the next space. It is checked
  // to be digits but not compared with a number, so edits to users.cc that move the statement do
  // not break this test.
  const std::size_t line_end = trace.find(' ', prefix.size());
  ASSERT_NE(line_end, std::string::npos);
  const std::string line = trace.substr(prefix.size(), line_end - prefix.size());
  EXPECT_FALSE(line.empty());
  EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
  // Pins the rest of the entry byte for byte, colours included. The condition holds the one field
  // that was set plus the deleted_at test; ORDER BY with LIMIT 1 makes the choice among several
  // matches repeatable.
  EXPECT_EQ(trace.substr(line_end),
            " \x1b[35;1mrecord not found\n\x1b[0m\x1b[33m[<ms>] \x1b[34;1m[rows:0]\x1b[0m "
            "SELECT `uuid`,`created_at`,`updated_at`,`deleted_at`,`email`,`username`,"
            "`first_name`,`last_name`,`role`,`auth_type`,`password` FROM `users` WHERE "
            "`username` = 'nobody' AND `deleted_at` IS NULL ORDER BY `uuid` LIMIT 1\n");
}

TEST_F(ManagerTest, DevicesGetFreshIdentityAndKeyAndOwner) {
  std::shared_ptr<DBManager> db = Start();
  result::Result<models::User> owner = db->User(Q("admin"));
  ASSERT_THAT(owner, IsOk());
  // The device carries a complete user, so the number of accounts is compared afterwards to show
  // that storing the device adds no second row for its owner.
  const auto users_before = Query("SELECT * FROM users");

  models::Device input;
  // Both the UUID and the refresh key are given here and must be ignored. Creating two devices
  // from the same input then shows that each call generates new ones.
  input.UUID.bytes.fill(9);
  input.RefreshKey = "old-key";
  input.Name = "phone";
  input.Type = "iOS";
  input.User = *owner;
  result::Result<models::Device> first = db->CreateDevice(input);
  result::Result<models::Device> second = db->CreateDevice(input);
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  EXPECT_NE(first->UUID, input.UUID);
  EXPECT_NE(first->RefreshKey, "old-key");
  // The key is a UUID in text form: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(first->RefreshKey.size(), 36u);
  EXPECT_THAT(uuid::Parse(first->RefreshKey), IsOk());
  EXPECT_NE(first->UUID, second->UUID);
  EXPECT_NE(first->RefreshKey, second->RefreshKey);
  EXPECT_EQ(Query("SELECT * FROM users").size(), users_before.size());
  EXPECT_EQ(capture_.Messages(log::Level::kInfo).back(), "[db] Creating device: phone");

  models::Device by_uuid;
  by_uuid.UUID = first->UUID;
  result::Result<models::Device> found = db->Device(by_uuid);
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->RefreshKey, first->RefreshKey);
  EXPECT_EQ(found->Name, "phone");
  EXPECT_EQ(found->Type, "iOS");
  // A device lookup returns its owner by UUID only; the empty username shows that the account
  // itself is not loaded with it.
  EXPECT_EQ(found->User.UUID, owner->UUID);
  EXPECT_EQ(found->User.Username, "");

  // The device is still there after the operation that does nothing yet.
  ASSERT_TRUE(db->DeleteDevice(*found));
  EXPECT_TRUE(db->Device(by_uuid).has_value());
}

TEST_F(ManagerTest, DeviceLookupHonoursTheOwner) {
  std::shared_ptr<DBManager> db = Start();
  result::Result<models::User> alice = db->CreateUser(MakeUser("alice", "alice@example.org"));
  result::Result<models::User> mallory = db->CreateUser(MakeUser("mallory", "m@example.org"));
  ASSERT_THAT(alice, IsOk());
  ASSERT_THAT(mallory, IsOk());
  models::Device device;
  device.Name = "laptop";
  device.Type = "Chrome";
  device.User = *alice;
  result::Result<models::Device> created = db->CreateDevice(device);
  ASSERT_THAT(created, IsOk());

  // The same device is looked up with different owners in the query. A nil owner sets no
  // condition, while a real one must match the device's.
  struct Case {
    const char* name;
    uuid::UUID owner;
    bool found;
  };
  for (const Case& c :
       {Case{"owner", alice->UUID, true}, Case{"other account", mallory->UUID, false},
        Case{"no owner given", uuid::UUID{}, true}}) {
    models::Device query;
    query.UUID = created->UUID;
    query.User.UUID = c.owner;
    result::Result<models::Device> got = db->Device(query);
    ASSERT_EQ(got.has_value(), c.found) << c.name;
    if (!c.found) {
      ASSERT_THAT(got, HasErrc(result::Errc::kNotFound)) << c.name;
    }
  }
  // Alice does have a device, yet her UUID alone does not find it: the owner narrows a lookup but
  // cannot be the whole of it.
  models::Device owner_only;
  owner_only.User.UUID = alice->UUID;
  result::Result<models::Device> got = db->Device(owner_only);
  ASSERT_THAT(got, HasErrc(result::Errc::kNotFound));
}

TEST_F(ManagerTest, DeviceRowIgnoresSoftDeletedAndRedactsKey) {
  std::shared_ptr<DBManager> db = Start();
  Exec(
      "INSERT INTO devices (uuid, name, type, refresh_key, deleted_at) VALUES "
      "('55555555-5555-4555-8555-555555555555', 'gone', 'iOS', 'k', "
      "'2021-01-01 00:00:00+00:00')");
  ClearTrace();
  models::Device query;
  query.UUID = *uuid::Parse("55555555-5555-4555-8555-555555555555");
  // The key is one of the conditions, so its value belongs to the traced statement. The trace must
  // show that the condition was there without showing the value.
  query.RefreshKey = "very-secret-key";
  result::Result<models::Device> got = db->Device(query);
  ASSERT_THAT(got, HasErrc(result::Errc::kNotFound));
  const std::string trace = Trace();
  EXPECT_NE(trace.find("internal/db/devices.cc:"), std::string::npos) << trace;
  EXPECT_NE(trace.find("`refresh_key` = '[redacted]'"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("very-secret-key"), std::string::npos) << trace;
}

TEST_F(ManagerTest, MediaItemsWithTagsAndAlbumsPerAccountAndAlbum) {
  std::shared_ptr<DBManager> db = Start();
  result::Result<models::User> alice = db->CreateUser(MakeUser("alice", "alice@example.org"));
  result::Result<models::User> bob = db->CreateUser(MakeUser("bob", "bob@example.org"));
  ASSERT_THAT(alice, IsOk());
  ASSERT_THAT(bob, IsOk());

  models::MediaItem first;
  first.User = *alice;
  first.RelPath = "a/1.jpg";
  // Tags and Albums are optional vectors, so they have to be given a value before their elements
  // can be named. The elements carry names only; CreateMediaItem supplies their UUIDs and times.
  first.Tags = std::vector<models::Tag>(2);
  (*first.Tags)[0].Name = "sea";
  (*first.Tags)[1].Name = "sun";
  first.Albums = std::vector<models::Album>(1);
  (*first.Albums)[0].Name = "holiday";
  result::Result<models::MediaItem> stored = db->CreateMediaItem(first);
  ASSERT_THAT(stored, IsOk());
  // The media type was left empty, and CreateMediaItem fills in "Photo". The item `loose` further
  // down sets "Video" itself.
  EXPECT_EQ(stored->MediaType, "Photo");
  ASSERT_EQ(stored->Tags->size(), 2u);
  EXPECT_FALSE((*stored->Tags)[0].UUID.IsNil());
  EXPECT_NE((*stored->Tags)[0].UUID, (*stored->Tags)[1].UUID);
  EXPECT_FALSE((*stored->Tags)[0].CreatedAt.IsZero());
  // Copied from the returned item because the album's UUID exists only since the insert; the link
  // row and the lookups below need it.
  const models::Album holiday = (*stored->Albums)[0];
  // Two tags and one album give one row each, plus one link row for every pairing with the item:
  // 2, 2, 1 and 1.
  EXPECT_EQ(Count("SELECT count(*) FROM tags"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM media_tags"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM albums"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM media_albums"), 1);
  // The zero time as each engine shows it: SQLite as written, PostgreSQL in UTC.
  EXPECT_EQ(Query("SELECT exif_date FROM media_items").at(0).Text(0),
            testing_support::TestEngine() == config::DatabaseType::kSQLite
                ? "0001-01-01 00:00:00+00:00"
                : "0001-01-01 00:00:00+00");

  // Bob's item put into Alice's album, and an item of Alice's in no album.
  models::MediaItem other;
  other.User = *bob;
  other.RelPath = "b/1.jpg";
  result::Result<models::MediaItem> bobs = db->CreateMediaItem(other);
  ASSERT_THAT(bobs, IsOk());
  // The link is inserted directly, so that one album holds items of two accounts. Without it, a
  // lookup that ignored the user would still give the right answer for Alice.
  Exec("INSERT INTO media_albums (media_item_uuid, album_uuid) VALUES (?, ?)",
       {sql::Text(bobs->UUID.String()), sql::Text(holiday.UUID.String())});
  models::MediaItem loose;
  loose.User = *alice;
  loose.RelPath = "a/2.jpg";
  loose.MediaType = "Video";
  ASSERT_TRUE(db->CreateMediaItem(loose).has_value());

  // Expected paths for one pairing of account and album. "a/2.jpg" appears in none of them, since
  // that item is in no album.
  struct Case {
    const char* name;
    models::User user;
    models::Album album;
    std::vector<std::string> paths;
  };
  models::Album unknown;
  unknown.UUID.bytes.fill(3);
  for (const Case& c : {Case{"alice's album", *alice, holiday, {"a/1.jpg"}},
                        Case{"bob in alice's album", *bob, holiday, {"b/1.jpg"}},
                        Case{"unknown album", *alice, unknown, {}}}) {
    result::Result<std::vector<models::MediaItem>> items = db->MediaItemsFromAlbum(c.user, c.album);
    // An album that does not exist is no error: the result is a success with an empty list, unlike
    // the kNotFound of the single-record lookups.
    ASSERT_THAT(items, IsOk()) << c.name;
    std::vector<std::string> paths;
    for (const models::MediaItem& item : *items) {
      paths.push_back(item.RelPath);
      EXPECT_EQ(item.User.UUID, c.user.UUID);
      // No value means that the tags were not loaded, which differs from an empty list, even for
      // "a/1.jpg" with its two stored tags.
      EXPECT_FALSE(item.Tags.has_value());
    }
    EXPECT_EQ(paths, c.paths) << c.name;
  }
}

TEST_F(ManagerTest, FailedMediaItemLeavesNothingBehind) {
  std::shared_ptr<DBManager> db = Start();
  result::Result<models::User> admin = db->User(Q("admin"));
  ASSERT_THAT(admin, IsOk());
  // A tags table that refuses every row makes the second insert of the transaction fail.
  RefuseInserts("tags", "no tags");
  models::MediaItem item;
  item.User = *admin;
  item.RelPath = "x.jpg";
  // One tag is enough, and needed: an item without tags would insert nothing into the refusing
  // table and succeed.
  item.Tags = std::vector<models::Tag>(1);
  (*item.Tags)[0].Name = "t";
  result::Result<models::MediaItem> stored = db->CreateMediaItem(item);
  ASSERT_FALSE(stored.has_value());
  // The trigger's own text reaches the caller unchanged.
  EXPECT_EQ(stored.error().message, "no tags");
  // The item's row was written before the tag was refused, so a count of 0 shows that the
  // transaction was rolled back as a whole.
  EXPECT_EQ(Count("SELECT count(*) FROM media_items"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM media_tags"), 0);
}

}  // namespace
}  // namespace pixvale::db
