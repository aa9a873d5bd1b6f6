// pixvale-admin against a running server: accounts, devices, backup and check.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/admin_harness.h"

namespace pixvale::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the admin tool as a process of its own while a server works on the same database file, then
// checks both sides: the tool's exit status and output, and what the server answers afterwards. A
// typical test logs in to get tokens, runs a command that changes an account, and then tries the
// old password or refresh token again, so a change has to take effect without a restart. Where
// output alone is not proof enough, a test opens the database directly, to compare stored rows, to
// plant a broken one or to read a backup. The backup test adds a thread that keeps logging in
// while the copy is made, with a mutex around the list both threads use.
const std::regex kUuidLine("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n");

// The lines of standard error that are the tool's own messages.
std::vector<std::string> ToolLines(const std::string& err) {
  // Standard error may hold lines from other sources, so exact comparisons go through this filter.
  // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
  std::vector<std::string> out;
  for (const std::string& line : SplitLines(err)) {
    if (line.rfind("pixvale-admin: ", 0) == 0) out.push_back(line);
  }
  return out;
}

TEST_F(AdminTest, ChangedPasswordWorksAtNextLoginAndRevokesEveryDevice) {
  // Two logins make two devices, which is the count the tool must report below. The refresh that
  // follows shows that the phone's token works beforehand, so its later refusal can be put down to
  // the password change.
  std::optional<Tokens> phone = LoginOk("admin", kAdminPassword, "ios-pixvale/2.1.0");
  std::optional<Tokens> laptop = LoginOk("admin", kAdminPassword);
  ASSERT_TRUE(phone && laptop);
  ExpectRefreshes(Refresh(phone->refresh));

  // The longest password bcrypt takes whole, and a line feed that is not part of it.
  const std::string fresh(72, 'p');
  // The 72 bytes are followed by a line feed, so a tool that counted it would see 73 and be over
  // bcrypt's limit. The second line must not become part of the password either.
  AdminRun run = Admin({"users", "passwd", "admin"}, fresh + "\nignored second line\n");
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  // The refresh above used the phone's existing device and adds none to the count. Only refresh
  // tokens are cut off; the message has to tell the operator that access tokens live on until they
  // expire.
  EXPECT_EQ(run.out,
            "Password of \"admin\" changed.\nRevoked 2 devices. Access tokens already issued stay "
            "valid until they expire, within 2 hours.\n");

  std::optional<Reply> old_password = Login("admin", kAdminPassword);
  ASSERT_TRUE(old_password.has_value());
  EXPECT_EQ(old_password->status, 401);
  EXPECT_TRUE(LoginOk("admin", fresh).has_value());
  // The iOS token has no expiry; only the new key stops it.
  ExpectRefreshRefused(Refresh(phone->refresh));
  ExpectRefreshRefused(Refresh(laptop->refresh));
}

TEST_F(AdminTest, KeepDevicesLeavesRefreshTokensWorking) {
  std::optional<Tokens> before = LoginOk("admin", kAdminPassword);
  ASSERT_TRUE(before.has_value());
  AdminRun run = Admin({"users", "passwd", "--keep-devices", "admin"}, "second secret\n");
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  EXPECT_EQ(run.out,
            "Password of \"admin\" changed.\nDevices kept: their refresh tokens still work.\n");
  // This token was issued before the change and still works, the opposite of the default
  // behaviour, where the same step is refused. The old password must fail all the same, as checked
  // below.
  ExpectRefreshes(Refresh(before->refresh));
  EXPECT_TRUE(LoginOk("admin", "second secret").has_value());
  std::optional<Reply> old_password = Login("admin", kAdminPassword);
  ASSERT_TRUE(old_password.has_value());
  EXPECT_EQ(old_password->status, 401);
}

TEST_F(AdminTest, PasswordLineEndingInCRLFSetsThePasswordWithoutTheCR) {
  AdminRun run = Admin({"users", "add", "erin"}, "erin pw\r\n");
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  // The stored hash is of the password without the CR: this login fails otherwise.
  EXPECT_TRUE(LoginOk("erin", "erin pw").has_value());
}

TEST_F(AdminTest, AddedAccountsLogInAndNeedNoEmail) {
  AdminRun bob = Admin({"users", "add", "bob", "--email", "bob@example.org", "--role", "User",
                        "--first-name", "Bob", "--last-name", "Stone"},
                       "bob's secret\n");
  ASSERT_EQ(bob.status, Exited(0)) << bob.err;
  // regex_match needs the whole output to fit, so the tool may print nothing but one UUID and a
  // line feed. The pattern also fixes the version digit to 4 and the variant digit to 8, 9, a or
  // b.
  EXPECT_TRUE(std::regex_match(bob.out, kUuidLine)) << bob.out;
  // Without --email any number of accounts may be added beside the administrator's empty one.
  for (const char* name : {"carol", "dave"}) {
    // This input has no line feed at its end: the end of the file must end the password too, which
    // carol's login below confirms.
    AdminRun run = Admin({"users", "add", name}, std::string(name) + " pw");
    ASSERT_EQ(run.status, Exited(0)) << run.err;
  }
  EXPECT_TRUE(LoginOk("bob", "bob's secret").has_value());
  // The email address serves as a login name beside the username, with the same password.
  EXPECT_TRUE(LoginOk("bob@example.org", "bob's secret").has_value());
  EXPECT_TRUE(LoginOk("carol", "carol pw").has_value());

  // Reads the stored rows themselves to check that an omitted email is NULL and not the empty
  // string that the administrator's row holds. Sorting by username keeps the comparison
  // independent of the order of insertion.
  auto db = Database::Open(DbPath());
  ASSERT_NE(db, nullptr);
  auto emails = db->Query("SELECT username, email FROM users ORDER BY username");
  ASSERT_TRUE(emails.has_value());
  EXPECT_EQ(*emails, (std::vector<Database::Row>{{"admin", ""},
                                                 {"bob", "bob@example.org"},
                                                 {"carol", std::nullopt},
                                                 {"dave", std::nullopt}}));

  AdminRun listed = Admin({"users", "list"});
  ASSERT_EQ(listed.status, Exited(0)) << listed.err;
  std::vector<std::string> lines = SplitLines(listed.out);
  // One header line and four accounts: admin, bob, carol and dave.
  ASSERT_EQ(lines.size(), 5u) << listed.out;
  EXPECT_EQ(lines[0], "USERNAME  EMAIL            ROLE  AUTH   CREATED");
  // Index 2 is bob, after the header and admin. Columns are as wide as their widest entry plus two
  // spaces: "bob" is padded to 8 + 2 = 10 characters because of the heading USERNAME, and the 15
  // characters of the address to 17. The creation time differs from run to run, so only its form
  // is matched.
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex("bob       bob@example.org  User  Local  \\d{4}-\\d\\d-\\d\\dT\\d\\d:"
                           "\\d\\d:\\d\\dZ")))
      << lines[2];

  AdminRun json = Admin({"users", "list", "--json"});
  ASSERT_EQ(json.status, Exited(0)) << json.err;
  EXPECT_THAT(json.out, StartsWith("[{\"UUID\":\""));
  EXPECT_THAT(json.out, HasSubstr("\"DeletedAt\":null,\"email\":\"bob@example.org\",\"username\":"
                                  "\"bob\",\"first_name\":\"Bob\",\"last_name\":\"Stone\",\"role\":"
                                  "\"User\",\"auth_type\":\"Local\"}"));
  // "$2a$" is how a bcrypt hash begins. Neither a hash nor a field named after the password may
  // appear in the listing.
  EXPECT_THAT(json.out, ::testing::Not(HasSubstr("$2a$")));
  EXPECT_THAT(json.out, ::testing::Not(HasSubstr("password")));
}

TEST_F(AdminTest, LinkedIdentityShowsInTheListUntilUnlinked) {
  // Nothing linked: the list has no identity column.
  AdminRun plain = Admin({"users", "list"});
  ASSERT_EQ(plain.status, Exited(0)) << plain.err;
  EXPECT_THAT(plain.out, ::testing::Not(HasSubstr("IDENTITY")));

  ASSERT_EQ(Admin({"users", "add", "bob"}, "bob pw\n").status, Exited(0));
  const std::vector<std::string> link = {
      "users", "link", "bob", "--issuer", "https://id.example.com", "--subject", "b-17"};
  AdminRun linked = Admin(link);
  ASSERT_EQ(linked.status, Exited(0)) << linked.err;
  EXPECT_EQ(linked.out, "Linked \"bob\" to subject \"b-17\" of https://id.example.com.\n");
  AdminRun list = Admin({"users", "list"});
  ASSERT_EQ(list.status, Exited(0)) << list.err;
  // The column appears once an account has a link, and its entry is the subject, "@" and the
  // issuer.
  EXPECT_THAT(list.out, HasSubstr("IDENTITY"));
  EXPECT_THAT(list.out, HasSubstr("b-17@https://id.example.com"));
  AdminRun json = Admin({"users", "list", "--json"});
  EXPECT_THAT(
      json.out,
      HasSubstr("\"Identity\":{\"Issuer\":\"https://id.example.com\",\"Subject\":\"b-17\"}"));

  // One account per identity; an unknown account; a missing flag.
  AdminRun taken =
      Admin({"users", "link", "admin", "--issuer", "https://id.example.com", "--subject", "b-17"});
  // The pair of issuer and subject is the one bob still holds, so linking it to admin must fail
  // and leave bob's link alone.
  EXPECT_EQ(taken.status, Exited(1));
  EXPECT_EQ(ToolLines(taken.err),
            (std::vector<std::string>{"pixvale-admin: the identity is linked to another account"}));
  EXPECT_EQ(
      Admin({"users", "link", "nobody", "--issuer", "https://id.example.com", "--subject", "x"})
          .status,
      Exited(1));
  EXPECT_EQ(Admin({"users", "link", "admin", "--subject", "x"}).status, Exited(1));

  AdminRun unlinked = Admin({"users", "unlink", "bob"});
  ASSERT_EQ(unlinked.status, Exited(0)) << unlinked.err;
  EXPECT_THAT(Admin({"users", "list"}).out, ::testing::Not(HasSubstr("b-17")));
  // A second unlink finds nothing to remove and reports that as a failure instead of passing
  // silently.
  EXPECT_EQ(Admin({"users", "unlink", "bob"}).status, Exited(1));
  // Unlinked, the identity may go to another account.
  EXPECT_EQ(
      Admin({"users", "link", "admin", "--issuer", "https://id.example.com", "--subject", "b-17"})
          .status,
      Exited(0));
}

TEST_F(AdminTest, DeletedAccountCannotLogInAndTheLastLiveAccountStays) {
  ASSERT_EQ(Admin({"users", "add", "bob"}, "bob pw\n").status, Exited(0));
  std::optional<Tokens> bob = LoginOk("bob", "bob pw", "ios-pixvale/2.1.0");
  ASSERT_TRUE(bob.has_value());

  AdminRun deleted = Admin({"users", "delete", "bob"});
  ASSERT_EQ(deleted.status, Exited(0)) << deleted.err;
  // bob logged in once, hence one device and the singular form. Only the start of the message is
  // compared.
  EXPECT_THAT(deleted.out, StartsWith("Deleted \"bob\" and revoked 1 device."));
  std::optional<Reply> login = Login("bob", "bob pw");
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->status, 401);
  // Its never-expiring refresh token goes with it.
  ExpectRefreshRefused(Refresh(bob->refresh));

  // Taken after bob is gone, so admin is now the only live account. Comparing it with a second
  // snapshot shows that the refused delete wrote nothing, not even part of a change.
  const std::vector<Database::Row> before = Snapshot();
  AdminRun last = Admin({"users", "delete", "admin"});
  EXPECT_EQ(last.status, Exited(1));
  EXPECT_EQ(last.out, "");
  EXPECT_EQ(ToolLines(last.err),
            (std::vector<std::string>{
                "pixvale-admin: user \"admin\" is the last live account; add another first"}));
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(LoginOk("admin", kAdminPassword).has_value());

  AdminRun restored = Admin({"users", "restore", "bob"});
  ASSERT_EQ(restored.status, Exited(0)) << restored.err;
  EXPECT_TRUE(LoginOk("bob", "bob pw").has_value());
  // Restoring gives back the account and its password but not its devices: the token from before
  // the deletion stays refused, and bob has to log in anew.
  ExpectRefreshRefused(Refresh(bob->refresh));
  // With a second live account the administrator may go.
  EXPECT_EQ(Admin({"users", "delete", "admin"}).status, Exited(0));
}

TEST_F(AdminTest, CheckReportsOwnerlessDevicesAndFailsOnThem) {
  // Puts a device with a real owner into the table, so the clean result below covers an owned
  // device and not just an empty table.
  ASSERT_TRUE(LoginOk("admin", kAdminPassword).has_value());
  AdminRun clean = Admin({"db", "check"});
  ASSERT_EQ(clean.status, Exited(0)) << clean.err;
  EXPECT_EQ(clean.out, "No problems found.\n");

  const std::string orphan = "0b8f6a4e-2d7c-4f1b-9a3e-5c6d7e8f9a0b";
  {
    // The inner scope closes this writable connection before the tool opens the file.
    auto db = Database::Open(DbPath(), true);
    ASSERT_NE(db, nullptr);
    // The user_uuid matches no account. SQLite takes such a row only while the connection does not
    // enforce foreign keys, which is its usual default.
    ASSERT_TRUE(db->Exec(
        "INSERT INTO devices (uuid, created_at, updated_at, name, type, refresh_key, user_uuid) "
        "VALUES ('" +
        orphan +
        "', '2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00', 'x', 'Unknown', 'k', "
        "'ffffffff-ffff-4fff-bfff-ffffffffffff')"));
  }
  AdminRun dirty = Admin({"db", "check"});
  EXPECT_EQ(dirty.status, Exited(1));
  // The single bad row is reported twice, once as a broken foreign key and once as a device
  // without an account, which makes the "2 problems" on standard error. The row number is matched
  // as digits only; the UUID has no characters special to a regex and can be inserted as it is.
  EXPECT_TRUE(
      std::regex_match(dirty.out, std::regex("devices row \\d+: no users row for fk 0\ndevice " +
                                             orphan + " names no account\n")))
      << dirty.out;
  EXPECT_EQ(ToolLines(dirty.err), (std::vector<std::string>{"pixvale-admin: 2 problems found"}));
}

TEST_F(AdminTest, EnvironmentFileOverridesTheProcessEnvironment) {
  const std::string file = input_dir_.File("pixvale.env");
  {
    // The scope closes the stream, and so writes out the file, before the tool reads it.
    std::ofstream out(file);
    // Covers the forms the parser must take: both comment signs, an empty line, spaces around "=",
    // single quotes, and double quotes with escaped quotes inside.
    out << "# the service's settings\n\n; CONFIG_PATH=/nowhere\nCONFIG_PATH = '" << dir_.path()
        << "'\nJWT_SECRET=\"not \\\"shown\\\"\"\n";
  }
  const Env elsewhere{{"CONFIG_PATH", work_dir_.File("missing")}};
  // The control run: without the file, the process environment decides, and its directory does not
  // exist.
  AdminRun without = Admin({"users", "list"}, "", elsewhere);
  EXPECT_EQ(without.status, Exited(1));
  EXPECT_EQ(ToolLines(without.err),
            (std::vector<std::string>{"pixvale-admin: " + work_dir_.File("missing") +
                                      "/pixvale.db: No such file or directory"}));
  // A listing that fails must not create the directory it looked for.
  EXPECT_FALSE(FileExists(work_dir_.File("missing")));

  AdminRun with = Admin({"--env-file", file, "users", "list"}, "", elsewhere);
  ASSERT_EQ(with.status, Exited(0)) << with.err;
  EXPECT_THAT(with.out, HasSubstr("\nadmin  "));
  // The word comes from the JWT_SECRET value in the file, so finding it in either stream would
  // mean that the secret was printed.
  EXPECT_THAT(with.out + with.err, ::testing::Not(HasSubstr("shown")));
}

TEST_F(AdminTest, BackupDuringLoginsHoldsEverythingAcknowledgedBeforeIt) {
  for (const char* name : {"bob", "carol", "dave"}) {
    ASSERT_EQ(Admin({"users", "add", name}, std::string(name) + " pw\n").status, Exited(0));
  }
  std::mutex mutex;
  std::vector<std::string> acknowledged;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  // Goes round the four accounts until told to stop, or 2000 times at most. A device is recorded
  // only after a 200 reply with two cookies, so the list holds nothing the server has not
  // acknowledged.
  std::thread logins([&] {
    const char* names[] = {"admin", "bob", "carol", "dave"};
    for (int i = 0; !stop && i < 2000; ++i) {
      const std::string name = names[i % 4];
      std::optional<Reply> reply =
          Login(name, name == "admin" ? std::string(kAdminPassword) : name + " pw");
      std::vector<std::string> cookies =
          reply ? reply->GetAll("Set-Cookie") : std::vector<std::string>{};
      if (!reply || reply->status != 200 || cookies.size() != 2) {
        ++failures;
        continue;
      }
      // Cuts at the first "=" to drop the cookie's name; the rest is passed on for its "did"
      // claim.
      const std::string device = DeviceOf(cookies[1].substr(cookies[1].find('=') + 1));
      std::lock_guard<std::mutex> lock(mutex);
      acknowledged.push_back(device);
    }
  });
  // Waits until logins are flowing, so the backup starts under load.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return acknowledged.size() >= 20;
  }));
  std::vector<std::string> before;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Copied before the backup starts: these are the devices the copy must contain. Later ones may
    // or may not be in it.
    before = acknowledged;
  }
  const std::string copy = dir_.File("copy.db");
  AdminRun run = Admin({"db", "backup", copy});
  WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return acknowledged.size() >= before.size() + 20;
  });
  // The thread is joined before the ASSERT on the run, because a failed ASSERT returns from the
  // test and destroying a thread that is still joinable ends the whole process.
  stop = true;
  logins.join();
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  EXPECT_EQ(run.out, "Backup written to " + copy + ".\n");
  // The backup must not make a login fail while it reads the database.
  EXPECT_EQ(failures.load(), 0);

  auto db = Database::Open(copy);
  ASSERT_NE(db, nullptr);
  auto integrity = db->Query("PRAGMA integrity_check");
  ASSERT_TRUE(integrity.has_value());
  EXPECT_EQ(*integrity, (std::vector<Database::Row>{{"ok"}}));
  auto users = db->Query("SELECT username FROM users ORDER BY username");
  ASSERT_TRUE(users.has_value());
  EXPECT_EQ(*users, (std::vector<Database::Row>{{"admin"}, {"bob"}, {"carol"}, {"dave"}}));
  auto devices = db->Query("SELECT uuid FROM devices");
  ASSERT_TRUE(devices.has_value());
  std::set<std::string> stored;
  for (const Database::Row& row : *devices) stored.insert(row[0].value_or(""));
  // A subset check and not an equality: logins acknowledged after the list was copied may have
  // reached the backup as well.
  for (const std::string& device : before) EXPECT_EQ(stored.count(device), 1u) << device;

  // The copy serves as a configuration directory of its own and passes the tool's check.
  TempDir restored;
  // The tool looks for pixvale.db inside CONFIG_PATH, so the copy needs that name.
  std::filesystem::copy_file(copy, restored.File("pixvale.db"));
  AdminRun check = Admin({"db", "check"}, "", {{"CONFIG_PATH", restored.path()}});
  EXPECT_EQ(check.status, Exited(0)) << check.err;
  EXPECT_EQ(check.out, "No problems found.\n");

  AdminRun again = Admin({"db", "backup", copy});
  EXPECT_EQ(again.status, Exited(1));
  EXPECT_EQ(
      ToolLines(again.err),
      (std::vector<std::string>{"pixvale-admin: " + copy + " exists; give --force to replace it"}));
  EXPECT_EQ(Admin({"db", "backup", "--force", copy}).status, Exited(0));
}

}  // namespace
}  // namespace pixvale::e2e
