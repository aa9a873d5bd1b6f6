// Moving a server from SQLite to PostgreSQL with `pixvale-admin db copy`: accounts log in with
// their passwords on the new engine, a refresh token issued before the move still refreshes, a
// revoked device and a deleted account stay so, and a second copy is refused.
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/api_forms.h"
#include "tests/e2e/engine.h"

namespace pixvale::e2e {
namespace {

using ::testing::HasSubstr;

constexpr const char* kAlicePassword = "alice's long password";
constexpr const char* kBobPassword = "bob's long password";

// The table of `db copy`: each table's name and row count.
std::map<std::string, std::string> Counts(const std::string& out) {
  std::map<std::string, std::string> counts;
  for (const std::string& line : SplitLines(out)) {
    std::istringstream words(line);
    std::string table;
    std::string rows;
    std::string rest;
    if (words >> table >> rows && !(words >> rest) && table != "TABLE") counts[table] = rows;
  }
  return counts;
}

// The fixture's server runs on SQLite; the target is an empty PostgreSQL database.
class CopyTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    target_ = PostgresStore::Make();
    ASSERT_NE(target_, nullptr);
  }

  void TearDown() override {
    if (moved_ && moved_->Running()) {
      EXPECT_EQ(Stop(*moved_), Exited(0)) << moved_->Stderr();
    }
    AdminTest::TearDown();
  }

  // The target's variables beside the SQLite configuration, as an operator sets them before the
  // copy: DATABASE_TYPE still names SQLite, and the password comes from a file.
  Env TargetEnv() {
    Env env = target_->ServerEnv();
    env["DATABASE_TYPE"] = "SQLite";
    const std::string password_file = input_dir_.File("database_password");
    std::ofstream(password_file) << env["DATABASE_PASSWORD"] << "\n";
    env.erase("DATABASE_PASSWORD");
    env["DATABASE_PASSWORD_FILE"] = password_file;
    return env;
  }

  AdminRun Copy() { return Admin({"db", "copy", "--to-type", "PostgreSQL"}, "", TargetEnv()); }

  // Users and devices of a store, in key order: what a login and a refresh depend on.
  static std::vector<Database::Row> Accounts(Store& store) {
    const std::string kLive = "CASE WHEN deleted_at IS NULL THEN 'live' ELSE 'deleted' END";
    std::vector<Database::Row> rows;
    for (const std::string& sql :
         {"SELECT uuid, username, email, password, " + kLive + " FROM users ORDER BY uuid",
          "SELECT uuid, user_uuid, name, type, refresh_key, " + kLive +
              " FROM devices ORDER BY uuid"}) {
      std::optional<std::vector<Database::Row>> part = store.Query(sql);
      EXPECT_TRUE(part.has_value()) << sql;
      if (part) rows.insert(rows.end(), part->begin(), part->end());
    }
    return rows;
  }

  std::unique_ptr<PostgresStore> target_;
  std::unique_ptr<Process> moved_;
  int moved_port_ = 0;
};

TEST_F(CopyTest, AccountsAndDevicesWorkOnPostgreSQLAfterTheCopy) {
  ASSERT_EQ(Admin({"users", "add", "alice"}, std::string(kAlicePassword) + "\n").status, Exited(0));
  ASSERT_EQ(Admin({"users", "add", "bob"}, std::string(kBobPassword) + "\n").status, Exited(0));
  std::optional<Tokens> alice = LoginOk("alice", kAlicePassword);
  ASSERT_TRUE(alice.has_value());
  std::optional<Tokens> revoked = LoginOk("alice", kAlicePassword, "Chrome/120");
  ASSERT_TRUE(revoked.has_value());
  std::optional<Tokens> bob = LoginOk("bob", kBobPassword);
  ASSERT_TRUE(bob.has_value());
  ASSERT_EQ(Admin({"devices", "revoke", DeviceOf(revoked->refresh)}).status, Exited(0));
  ASSERT_EQ(Admin({"users", "delete", "bob"}).status, Exited(0));
  ASSERT_EQ(Stop(*server_), Exited(0)) << server_->Stderr();

  const AdminRun copied = Copy();
  ASSERT_EQ(copied.status, Exited(0)) << ::testing::PrintToString(copied);
  EXPECT_EQ(Counts(copied.out), (std::map<std::string, std::string>{{"server_settings", "0"},
                                                                    {"users", "3"},
                                                                    {"devices", "3"},
                                                                    {"media_items", "0"},
                                                                    {"tags", "0"},
                                                                    {"media_tags", "0"},
                                                                    {"albums", "0"},
                                                                    {"media_albums", "0"}}))
      << ::testing::PrintToString(copied);
  EXPECT_THAT(copied.out, HasSubstr("\"); the row counts of both sides match.\n"));
  std::unique_ptr<Store> source = MakeStore(Engine::kSQLite, DbPath());
  ASSERT_NE(source, nullptr);
  const std::vector<Database::Row> accounts = Accounts(*source);
  ASSERT_EQ(accounts.size(), 6u);
  EXPECT_EQ(Accounts(*target_), accounts);

  // The moved server: no admin password, no SQLite file in its way.
  Env env = BaseEnv();
  env.erase("ADMIN_PASSWORD");
  for (const auto& [name, value] : target_->ServerEnv()) env[name] = value;
  moved_port_ = FreePort();
  env["LISTEN_PORT"] = std::to_string(moved_port_);
  moved_ = StartServer(env, work_dir_.path(), &moved_port_);
  ASSERT_NE(moved_, nullptr);
  port_ = moved_port_;  // Login and Refresh go to the moved server from here on.

  EXPECT_TRUE(LoginOk("alice", kAlicePassword).has_value());
  EXPECT_TRUE(LoginOk("admin", kAdminPassword).has_value());
  std::optional<Reply> deleted = Login("bob", kBobPassword);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(deleted->status, 401) << deleted->body;
  ExpectRefreshes(Refresh(alice->refresh));
  ExpectRefreshRefused(Refresh(revoked->refresh));
  ExpectRefreshRefused(Refresh(bob->refresh));
  EXPECT_THAT(moved_->Stderr(), ::testing::Not(HasSubstr("Bootstrapping database")));

  // The target now holds accounts: a second copy is refused and changes nothing.
  const std::vector<Database::Row> before = Accounts(*target_);
  const AdminRun again = Copy();
  EXPECT_EQ(again.status, Exited(1)) << ::testing::PrintToString(again);
  EXPECT_THAT(again.err, HasSubstr("the target database already holds 3 accounts; nothing was "
                                   "copied"))
      << ::testing::PrintToString(again);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(Accounts(*target_), before);
}

}  // namespace
}  // namespace pixvale::e2e
