/*
 * Runs the manager and the admin handle against a real PostgreSQL server. Most tests start a
 * manager, which migrates and creates "admin", then look at the outcome through raw queries of the
 * fixture, often on PostgreSQL's own catalogue. They cover the schema and its repair, starts and
 * deletions that race, stored times, reads that may not wait, and refused connections. The
 * statement trace and the captured log serve as evidence too, for what was reported and for what
 * must not appear.
 */
#include <atomic>
#include <chrono>
#include <set>
#include <source_location>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/db/db.h"
#include "internal/db/db_test_support.h"
#include "internal/db/errors.h"
#include "pkg/textio/scoped_time_zone.h"
#include "tests/support/result_matchers.h"

// What the manager does on PostgreSQL that is PostgreSQL's own: its catalogue, its types, its
// locks and its connections.
namespace pixvale::db {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;

using testing_support::UserNamed;
using textio::ScopedTimeZone;
using PostgresTest = testing_support::DBTest;

models::User NewUser(const std::string& username) {
  models::User user;
  user.Username = username;
  // Derived from the user name so that two accounts do not collide on the unique e-mail address.
  user.Email = username + "@example.org";
  user.Password = "pw";
  return user;
}

// A new device of the administrator's.
result::Result<models::Device> AdminDevice(DBManager& db) {
  // Needs a manager that was started, since the start is what creates "admin". The device must
  // carry the stored account, because its UUID becomes the owner.
  result::Result<models::User> admin = db.User(UserNamed("admin"));
  if (!admin) return admin.error();
  models::Device device;
  device.Name = "tablet";
  device.Type = "Android";
  device.User = *admin;
  return db.CreateDevice(device);
}

std::set<std::string> Texts(const std::vector<sql::Row>& rows) {
  // A set drops order and duplicates, so the expected values can be listed freely and an ORDER BY
  // in a query does not affect the comparison.
  std::set<std::string> out;
  for (const sql::Row& row : rows) {
    std::string text;
    // Joins the columns with single spaces: a row of uuid, uuid, -, NO, - becomes "uuid uuid - NO
    // -". Queries replace a possible NULL by "-" to keep its place visible.
    for (std::size_t i = 0; i < row.size(); ++i) text += (i == 0 ? "" : " ") + row.Text(i);
    out.insert(text);
  }
  return out;
}

// Every column with its type, nullability and default, every index and every constraint.
std::set<std::string> Catalogue(PostgresTest& test) {
  // Three kinds of entry go into one set; their texts differ in form, so a changed column, index
  // or constraint shows up as a difference when two catalogues are compared.
  std::set<std::string> out = Texts(test.Query(
      "SELECT table_name, column_name, data_type, coalesce(collation_name, '-'), is_nullable, "
      "coalesce(column_default, '-') FROM information_schema.columns WHERE table_schema = "
      "current_schema()"));
  for (const std::string& index :
       Texts(test.Query("SELECT indexdef FROM pg_indexes WHERE schemaname = current_schema()"))) {
    out.insert(index);
  }
  for (const std::string& constraint :
       Texts(test.Query("SELECT conrelid::regclass::text, conname, pg_get_constraintdef(oid) FROM "
                        "pg_constraint WHERE connamespace = current_schema()::regnamespace"))) {
    out.insert(constraint);
  }
  return out;
}

TEST_F(PostgresTest, NewDatabaseGetsTheTablesInItsOwnTypes) {
  Start();
  // Compared as a whole, so an additional table fails the test as well as a missing one.
  EXPECT_EQ(Texts(Query("SELECT table_name FROM information_schema.tables WHERE table_schema = "
                        "current_schema()")),
            (std::set<std::string>{"albums", "devices", "media_albums", "media_items", "media_tags",
                                   "server_settings", "tags", "users"}));
  EXPECT_EQ(Texts(Query("SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() "
                        "AND indexname LIKE 'idx_%'")),
            (std::set<std::string>{"idx_albums_deleted_at", "idx_devices_deleted_at",
                                   "idx_media_items_deleted_at", "idx_server_settings_deleted_at",
                                   "idx_tags_deleted_at", "idx_users_deleted_at"}));
  // Each entry reads name, type, collation, nullable, default. Text columns use the C collation,
  // which compares bytes and so does not depend on the server's locale.
  EXPECT_EQ(
      Texts(Query("SELECT column_name, data_type, coalesce(collation_name, '-'), "
                  "is_nullable, coalesce(column_default, '-') FROM "
                  "information_schema.columns WHERE table_name = 'users' ORDER BY "
                  "ordinal_position")),
      (std::set<std::string>{"uuid uuid - NO -", "created_at timestamp with time zone - YES -",
                             "updated_at timestamp with time zone - YES -",
                             "deleted_at timestamp with time zone - YES -", "email text C YES -",
                             "username text C YES -", "first_name text C YES -",
                             "last_name text C YES -", "role text C YES -",
                             "auth_type text C NO 'Local'::text", "password text C YES -"}));
  // The foreign keys are expected by name, because other checks and messages refer to them so.
  EXPECT_EQ(Texts(Query("SELECT conname, pg_get_constraintdef(oid) FROM pg_constraint WHERE "
                        "conrelid IN ('users'::regclass, 'devices'::regclass, "
                        "'media_tags'::regclass)")),
            (std::set<std::string>{
                "users_pkey PRIMARY KEY (uuid)", "users_email_key UNIQUE (email)",
                "users_username_key UNIQUE (username)", "devices_pkey PRIMARY KEY (uuid)",
                "fk_devices_user FOREIGN KEY (user_uuid) REFERENCES users(uuid)",
                "media_tags_pkey PRIMARY KEY (media_item_uuid, tag_uuid)",
                "fk_media_tags_media_item FOREIGN KEY (media_item_uuid) REFERENCES "
                "media_items(uuid)",
                "fk_media_tags_tag FOREIGN KEY (tag_uuid) REFERENCES tags(uuid)"}));
  // A first start must create everything without leaving an entry in the statement trace.
  EXPECT_TRUE(Trace().empty()) << Trace();
}

TEST_F(PostgresTest, SecondStartChangesNothing) {
  Start();
  const std::set<std::string> before = Catalogue(*this);
  // Without this, two empty catalogues would compare as equal and prove nothing.
  ASSERT_FALSE(before.empty());
  // Begins after the first start, whose bootstrap messages would otherwise be among those checked
  // below.
  log::CaptureForTest second;
  Start();
  EXPECT_EQ(Catalogue(*this), before);
  // The bootstrap logs at this level, so no message also means that no second administrator was
  // attempted.
  EXPECT_TRUE(second.Messages(log::Level::kInfo).empty());
  EXPECT_TRUE(Trace().empty()) << Trace();
}

TEST_F(PostgresTest, MissingColumnIsAddedAndRowsKept) {
  Start();
  // Imitates a database from before the column existed.
  Exec("ALTER TABLE users DROP COLUMN role");
  Start();
  EXPECT_EQ(Texts(Query("SELECT data_type, collation_name FROM information_schema.columns WHERE "
                        "table_name = 'users' AND column_name = 'role'")),
            (std::set<std::string>{"text C"}));
  // The administrator's row must be the old one still in place; the account count is 1 without a
  // second bootstrap.
  EXPECT_EQ(Count("SELECT count(*) FROM users WHERE username = 'admin'"), 1);
}

TEST_F(PostgresTest, MissingConstraintStopsThatStepOnly) {
  Start();
  Exec("ALTER TABLE devices DROP CONSTRAINT fk_devices_user");
  // Two indexes are dropped, one in the step that will fail and one in a later step, to tell a
  // stopped step from a stopped migration.
  Exec("DROP INDEX idx_devices_deleted_at");
  Exec("DROP INDEX idx_tags_deleted_at");
  // Leaves in the trace only what the next start writes.
  ClearTrace();
  Start();
  EXPECT_THAT(Trace(), HasSubstr("constraint fk_devices_user is missing from table devices and "
                                 "cannot be added"));
  // The devices step stopped before its index; the later steps ran.
  EXPECT_EQ(Count("SELECT count(*) FROM pg_indexes WHERE indexname = 'idx_devices_deleted_at'"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM pg_indexes WHERE indexname = 'idx_tags_deleted_at'"), 1);
}

// Without the lock around migration and bootstrap, both would create tables and both the first
// account; one start would then end on the refused insert.
TEST_F(PostgresTest, ServersStartedAtOnceMakeOneAdministrator) {
  constexpr int kServers = 4;
  // Sized in advance, so each thread writes its own element and the vector needs no lock.
  std::vector<std::shared_ptr<DBManager>> managers(kServers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kServers; ++i) {
    // i is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] { managers[static_cast<std::size_t>(i)] = Start(); });
  }
  // The managers may be read only after all threads have ended.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Count("SELECT count(*) FROM users"), 1);
  for (const std::shared_ptr<DBManager>& manager : managers) {
    // A start that failed would leave a null pointer, which the next line would dereference.
    ASSERT_NE(manager, nullptr);
    EXPECT_THAT(manager->User(UserNamed("admin")), IsOk());
  }
  // One pair of messages for four starts: the other three found the account and did not try to
  // create it.
  EXPECT_EQ(
      capture_.Messages(log::Level::kInfo),
      (std::vector<std::string>{"[query] Bootstrapping database.", "[db] Creating user: admin"}));
}

// Two operators deleting the last two accounts at once: the second waits for the first and then
// finds that its account is the last. Row locks alone would let both see the other's account
// live and delete both.
TEST_F(PostgresTest, ImmediateTransactionsRunOneAtATime) {
  std::shared_ptr<DBManager> db = Start();
  ASSERT_THAT(db->CreateUser(NewUser("bob")), IsOk());
  // Removes the row itself, not just its live state, so that bob and alice are the only two
  // accounts.
  Exec("DELETE FROM users WHERE username = 'admin'");
  ASSERT_THAT(db->CreateUser(NewUser("alice")), IsOk());
  // Alice's deletion, as DeleteAccount writes it, held open.
  result::Result<sql::Lease> lease = raw_->pool().Acquire();
  ASSERT_THAT(lease, IsOk());
  // Begins with the immediate locking that is under test, so the lock is held until the commit
  // further down.
  result::Result<sql::Transaction> first =
      raw_->dialect().Begin(*lease, std::source_location::current(), sql::Locking::kImmediate);
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(lease->Exec("UPDATE users SET deleted_at = now() WHERE username = 'alice'", {},
                          std::source_location::current()),
              IsOk());

  std::atomic<bool> done{false};
  // Needs some initial value; the thread replaces it. It is not atomic, so it may be read only
  // after the join.
  result::Result<std::int64_t> second = std::int64_t{0};
  std::thread other([&] {
    second = Admin()->DeleteAccount("bob");
    // Set after the result, so that the loop below also ends if the deletion was not held up.
    done = true;
  });
  // Until the other waits for the lock, or (without it) has finished.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // pg_stat_activity shows "advisory" as the wait event of a session waiting for an advisory lock,
  // so the loop ends once the other deletion is known to be blocked. The 20 seconds keep a failure
  // from hanging the test.
  while (!done &&
         Count("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'advisory'") == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The commit must come before the join: the other thread waits for this lock, and joining first
  // would block both. EXPECT rather than ASSERT, because returning here with an unjoined thread
  // would terminate the program.
  EXPECT_THAT(first->Commit(), IsOk());
  other.join();
  // Once it has the lock, the second deletion sees alice as deleted and refuses to remove the last
  // live account.
  EXPECT_THAT(second, HasErrc(result::Errc::kInvalidArgument));
  EXPECT_EQ(Count("SELECT count(*) FROM users WHERE deleted_at IS NULL"), 1);
}

// The column keeps microseconds; the record returned is the one read back, in the local zone.
TEST_F(PostgresTest, TimesReadBackAsCreated) {
  // Central European time by rule, one hour ahead of UTC and two in summer, so the result does not
  // depend on the machine's zone.
  ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  std::shared_ptr<DBManager> db = Start();
  result::Result<models::Device> created = AdminDevice(*db);
  ASSERT_THAT(created, IsOk());
  // Whole microseconds only: a time returned straight from a nanosecond clock would nearly always
  // fail this.
  EXPECT_EQ(created->CreatedAt.nanos % 1000, 0);
  models::Device query;
  query.UUID = created->UUID;
  result::Result<models::Device> found = db->Device(query);
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->CreatedAt, created->CreatedAt);
  EXPECT_EQ(found->UpdatedAt, created->UpdatedAt);

  // A time stored by other means, in summer: read as that instant in the summer offset.
  Exec("UPDATE devices SET created_at = '2021-07-05 12:00:00.25+00' WHERE uuid = ?",
       {sql::Text(created->UUID.String())});
  found = db->Device(query);
  ASSERT_THAT(found, IsOk());
  // 12:00:00.25 UTC on 5 July 2021 is 1625486400 seconds and 250000000 ns; the offset of 7200
  // seconds makes it 14:00 local summer time.
  EXPECT_EQ(found->CreatedAt, (models::Time{1625486400, 250000000, 7200}));
}

// Every read waits for the server's answer: one that may not wait is sent to where it may.
TEST_F(PostgresTest, ReadThatMayNotWaitIsDeclined) {
  std::shared_ptr<DBManager> db = Start();
  result::Result<models::Device> created = AdminDevice(*db);
  ASSERT_THAT(created, IsOk());
  models::Device query;
  query.UUID = created->UUID;
  // The same query is asked twice, so only the permission to wait can explain the different
  // results.
  EXPECT_THAT(db->Device(query, Wait::kNever), HasErrc(result::Errc::kWouldWait));
  EXPECT_THAT(db->Device(query, Wait::kMay), IsOk());
}

TEST_F(PostgresTest, ChecksFindOrphansAndBackupPointsElsewhere) {
  std::shared_ptr<DBManager> db = Start();
  // Establishes that the database has no problems before the stray device is added, so the single
  // finding below comes from it.
  result::Result<std::vector<std::string>> sound = Admin()->CheckDatabase();
  ASSERT_THAT(sound, IsOk());
  EXPECT_TRUE(sound->empty());
  // No owner at all passes the foreign key, not the check.
  Exec(
      "INSERT INTO devices (uuid, name, type) VALUES "
      "('55555555-5555-4555-8555-555555555555', 'stray', 'iOS')");
  result::Result<std::vector<std::string>> problems = Admin()->CheckDatabase();
  ASSERT_THAT(problems, IsOk());
  EXPECT_EQ(
      *problems,
      (std::vector<std::string>{"device 55555555-5555-4555-8555-555555555555 names no account"}));

  result::Status backup = Admin()->BackupDatabase((dir_ / "copy.db").string(), false);
  ASSERT_THAT(backup, HasErrc(result::Errc::kInvalidArgument));
  // The refusal must name the tool to use instead, and no partial file may be left behind.
  EXPECT_THAT(backup.error().message, HasSubstr("pg_dump"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "copy.db"));
  EXPECT_THAT(db->Ping(std::chrono::milliseconds(1000)), IsOk());
}

TEST_F(PostgresTest, AttachMigratesWithoutAnAccount) {
  // Unlike a manager's start, Attach creates the tables but leaves the accounts alone, which is
  // what lets a copy use such a database as its target.
  result::Result<std::shared_ptr<AdminDatabase>> attached = AdminDatabase::Attach(config_);
  ASSERT_THAT(attached, IsOk());
  EXPECT_EQ(Count("SELECT count(*) FROM information_schema.tables WHERE table_schema = "
                  "current_schema()"),
            8);
  EXPECT_EQ(Count("SELECT count(*) FROM users"), 0);
  result::Result<std::vector<models::User>> users = (*attached)->LiveUsers();
  // No accounts is an empty list, not an error.
  ASSERT_THAT(users, IsOk());
  EXPECT_TRUE(users->empty());
}

struct RefusalCase {
  std::string name;
  // An empty field here means that the fixture's value is kept.
  config::Config change;  // the fields set here replace the fixture's
  result::Errc code;
};

class AttachRefusalTest : public PostgresTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(AttachRefusalTest, NamesTheServerButNeverThePassword) {
  // Works on a copy of the fixture's configuration, so the message is compared with exactly the
  // values that were tried.
  config::Config config = config_;
  const RefusalCase& c = GetParam();
  if (!c.change.DBPassword.empty()) config.DBPassword = c.change.DBPassword;
  if (!c.change.DBName.empty()) config.DBName = c.change.DBName;
  if (!c.change.DBHost.empty()) config.DBHost = c.change.DBHost;
  result::Result<std::shared_ptr<AdminDatabase>> attached = AdminDatabase::Attach(config);
  ASSERT_THAT(attached, HasErrc(c.code));
  const std::string& message = attached.error().message;
  EXPECT_THAT(message,
              HasSubstr("host \"" + config.DBHost + "\", port " + config.DBPort + ", user \"" +
                        config.DBUser + "\", database \"" + config.DBName + "\""));
  // Searches for the password in use: the changed one in the first case, the fixture's real one in
  // the others.
  EXPECT_THAT(message, Not(HasSubstr(config.DBPassword)));
  EXPECT_THAT(Trace(), Not(HasSubstr(config.DBPassword)));
}

config::Config Changed(std::string password, std::string database, std::string host) {
  // Sets just the three fields the test looks at; the rest of this configuration is not used.
  config::Config config;
  config.DBPassword = std::move(password);
  config.DBName = std::move(database);
  config.DBHost = std::move(host);
  return config;
}

// A wrong password and an unknown database both count as refused by the server, while a missing
// server is unavailable. A host that begins with a slash is a socket directory to libpq, so the
// last case fails without a name lookup.
INSTANTIATE_TEST_SUITE_P(
    Servers, AttachRefusalTest,
    testing::Values(RefusalCase{"WrongPassword", Changed("not-the-password-4711", "", ""),
                                result::Errc::kUnauthenticated},
                    RefusalCase{"NoSuchDatabase", Changed("", "pixvale_no_such_database", ""),
                                result::Errc::kUnauthenticated},
                    RefusalCase{"NoServer", Changed("", "", "/nonexistent-socket-dir"),
                                result::Errc::kUnavailable}),
    [](const testing::TestParamInfo<RefusalCase>& p) { return p.param.name; });

// Credentials the server refuses end the start at once, not after the wait for a server.
TEST(PostgresStartDeathTest, RefusedCredentialsAreFatal) {
  // Runs the child by starting the test program afresh rather than only forking it, which matters
  // when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  result::Result<tests::TestServer> server = tests::TestServer::FromEnvironment();
  ASSERT_THAT(server, IsOk());
  // Supplies the host, port and user of a server that does answer, so only the wrong password can
  // be at fault.
  const postgres::ConnectionSettings settings = server->Superuser("postgres");
  config::Config config;
  config.DBType = config::DatabaseType::kPostgreSQL;
  config.DBHost = settings.host;
  config.DBPort = settings.port;
  config.DBUser = settings.user;
  config.DBName = "postgres";
  config.DBPassword = "not-the-password-4711";
  config.AdminPassword = "admin-password";
  // The quotes are expected with backslashes because the log line escapes those inside its
  // message. The absence of "cannot be reached yet" shows that the start did not go into the wait
  // for a server.
  EXPECT_EXIT(
      DBManager::NewMgr(config), testing::ExitedWithCode(1),
      testing::AllOf(HasSubstr("level=fatal"),
                     HasSubstr("Unable to connect to PostgreSQL (host \\\"" + settings.host +
                               "\\\", port " + settings.port + ", user \\\"" + settings.user +
                               "\\\", database \\\"postgres\\\")"),
                     Not(HasSubstr("not-the-password-4711")),
                     Not(HasSubstr("cannot be reached yet"))));
}

}  // namespace
}  // namespace pixvale::db
