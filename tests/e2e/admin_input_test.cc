// pixvale-admin refusing bad input: usage errors with the help of their level, failures with
// one line of their own, and nothing changed in the database either way.
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/admin_harness.h"

namespace pixvale::e2e {
namespace {

// A well-formed UUID that belongs to no device here, so the command gets past the syntax check and
// fails at the lookup, unlike "not-a-uuid".
constexpr const char* kUnknownDevice = "5f0c7e1a-8b2d-4c3e-9f4a-6b7c8d9e0f1a";

// One refused run of the tool. `args` and `message` may also hold "{existing}", the path of a file
// that is already there; both marks are filled in when the test runs, because the cases are
// written down before a device or directory exists.
struct BadInput {
  std::string name;
  std::vector<std::string> args;  // "{device}" stands for a live device's UUID
  std::string input;
  // 1 for a command that was understood but could not be carried out, 2 for a command line that
  // was not understood. The test chooses its checks by this value.
  int exit_code;
  // Exit 1: the one line of the tool's own, after its prefix. Exit 2: the first line, before
  // the help (the application's level keeps the command-line library's full stop).
  std::string message;
  std::string help_of;  // exit 2: the command whose help follows
  // Last and with a default, so a case that needs no special environment can leave it out. Its
  // entries replace variables of the same name in the server's environment for this run of the
  // tool, not for the server.
  Env env = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadInput. Without it a failure would print the parameter as raw bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// AdminTest already brings the ::testing::Test base, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class AdminInputTest : public AdminTest, public ::testing::WithParamInterface<BadInput> {
 protected:
  // Builds the state that the cases refer to: bob is live with an address and one device, gone is
  // deleted, and a file stands where a backup would go. The server keeps running through the
  // refused command, so the tool is tested against a database in use.
  void SetUp() override {
    AdminTest::SetUp();
    ASSERT_EQ(Admin({"users", "add", "bob", "--email", "bob@example.org"}, "bob pw\n").status,
              Exited(0));
    // The login is what creates bob's device; without it "{device}" would have no UUID to stand
    // for.
    std::optional<Tokens> tokens = LoginOk("bob", "bob pw");
    ASSERT_TRUE(tokens.has_value());
    device_ = DeviceOf(tokens->refresh);
    // Added first and then deleted, because a deleted account is not the same as an unknown one:
    // its name stays taken for add, while passwd and a second delete find no live user.
    ASSERT_EQ(Admin({"users", "add", "gone"}, "gone pw\n").status, Exited(0));
    ASSERT_EQ(Admin({"users", "delete", "gone"}).status, Exited(0));
    existing_ = dir_.File("existing.db");
    // Plain text is enough here, since the backup must be refused because the file exists,
    // whatever it holds.
    std::ofstream(existing_) << "an older backup\n";
    ASSERT_TRUE(FileExists(existing_));
  }

  // Works on its own copy of the text and replaces the first occurrence of each mark; text without
  // a mark comes back unchanged. With existing_ at /tmp/d/existing.db, "{existing} exists; give
  // --force to replace it" becomes "/tmp/d/existing.db exists; give --force to replace it".
  std::string Fill(std::string text) const {
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"{device}", device_}, {"{existing}", existing_}}) {
      if (size_t at = text.find(mark); at != std::string::npos)
        text.replace(at, mark.size(), value);
    }
    return text;
  }

  std::vector<std::string> Args(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    for (const std::string& arg : args) out.push_back(Fill(arg));
    return out;
  }

  std::string device_;
  std::string existing_;
};

// Takes a snapshot, runs the command and compares again, so a command that reports an error after
// changing a row fails too. Standard output has to stay empty for both exit codes, which leaves
// the messages to standard error.
TEST_P(AdminInputTest, IsRefusedAndChangesNothing) {
  const BadInput& c = GetParam();
  const std::vector<Database::Row> before = Snapshot();
  AdminRun run = Admin(Args(c.args), c.input, c.env);
  EXPECT_EQ(run.status, Exited(c.exit_code)) << ::testing::PrintToString(run);
  EXPECT_EQ(run.out, "");
  if (c.exit_code == 1) {
    // Lines without the prefix are passed over, so other output on standard error does not matter.
    // Comparing whole vectors also requires that the tool's own line appears exactly once.
    std::vector<std::string> own;
    for (const std::string& line : SplitLines(run.err)) {
      if (line.rfind("pixvale-admin: ", 0) == 0) own.push_back(line);
    }
    EXPECT_EQ(own, (std::vector<std::string>{"pixvale-admin: " + Fill(c.message)})) << run.err;
  } else {
    // The text up to the first line feed must equal the message exactly; if there is no line feed,
    // find gives npos and substr takes the whole text.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.message);
    // The " - " after the command's name pins the level: help for "pixvale-admin users add" does
    // not match a case that expects "pixvale-admin users". The USAGE check below ends in a space
    // and would accept a deeper command, so the level rests on this line.
    EXPECT_THAT(run.err, ::testing::HasSubstr("\n\nNAME:\n   " + c.help_of + " - ")) << run.err;
    EXPECT_THAT(run.err, ::testing::HasSubstr("\n\nUSAGE:\n   " + c.help_of + " "));
  }
  // Covers a partly done command as well: revoking a live device together with an unknown one must
  // leave the first one's refresh_key as it was.
  EXPECT_EQ(Snapshot(), before);
  // A refused backup leaves no file.
  EXPECT_FALSE(FileExists(work_dir_.File("new.db")));
}

// One byte over the limit of 72 that the expected message names.
const std::string kLong(73, 'x');

// The cases with exit code 1 leave `help_of` empty; those with 2 name the level whose help must
// follow. NulInPassword gives its length, 6, because a std::string made from the bare literal
// would stop at the NUL after "ab". The relative name new.db resolves in work_dir_, the tool's
// working directory, which is where the test looks for a stray backup. The last argument turns
// `name` into the test's suffix, so names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdminInputTest,
    ::testing::Values(
        BadInput{"EmptyPassword", {"users", "add", "carol"}, "\n", 1, "the password is empty", ""},
        BadInput{"NoInput", {"users", "passwd", "bob"}, "", 1, "the password is empty", ""},
        BadInput{"NulInPassword",
                 {"users", "add", "carol"},
                 std::string("ab\0cd\n", 6),
                 1,
                 "bcrypt: password contains a NUL byte",
                 ""},
        BadInput{"LongPassword",
                 {"users", "passwd", "bob"},
                 kLong + "\n",
                 1,
                 "bcrypt: password length exceeds 72 bytes",
                 ""},
        BadInput{"EmptyName", {"users", "add", ""}, "pw\n", 1, "the user name is empty", ""},
        BadInput{"TakenName",
                 {"users", "add", "bob"},
                 "pw\n",
                 1,
                 "the user name \"bob\" is taken (by a live or deleted account)",
                 ""},
        BadInput{"NameOfDeletedAccount",
                 {"users", "add", "gone"},
                 "pw\n",
                 1,
                 "the user name \"gone\" is taken (by a live or deleted account)",
                 ""},
        BadInput{"TakenEmail",
                 {"users", "add", "carol", "--email", "bob@example.org"},
                 "pw\n",
                 1,
                 "the e-mail address \"bob@example.org\" is taken",
                 ""},
        BadInput{"PasswdUnknown",
                 {"users", "passwd", "nobody"},
                 "pw\n",
                 1,
                 "no live user \"nobody\"",
                 ""},
        BadInput{
            "PasswdDeleted", {"users", "passwd", "gone"}, "pw\n", 1, "no live user \"gone\"", ""},
        BadInput{
            "DeleteUnknown", {"users", "delete", "nobody"}, "", 1, "no live user \"nobody\"", ""},
        BadInput{"DeleteTwice", {"users", "delete", "gone"}, "", 1, "no live user \"gone\"", ""},
        BadInput{
            "RestoreLive", {"users", "restore", "bob"}, "", 1, "user \"bob\" is not deleted", ""},
        BadInput{"RestoreUnknown", {"users", "restore", "nobody"}, "", 1, "no user \"nobody\"", ""},
        BadInput{"MalformedUuid",
                 {"devices", "revoke", "{device}", "not-a-uuid"},
                 "",
                 1,
                 "malformed UUID \"not-a-uuid\"",
                 ""},
        // All or none: the live device named first keeps its key.
        BadInput{"UnknownDevice",
                 {"devices", "revoke", "{device}", kUnknownDevice},
                 "",
                 1,
                 std::string("no live device ") + kUnknownDevice,
                 ""},
        BadInput{"RevokeUnknownUser",
                 {"devices", "revoke", "--user", "nobody"},
                 "",
                 1,
                 "no user \"nobody\"",
                 ""},
        BadInput{"ListUnknownUser",
                 {"devices", "list", "--user", "nobody"},
                 "",
                 1,
                 "no user \"nobody\"",
                 ""},
        BadInput{"BackupOverExisting",
                 {"db", "backup", "{existing}"},
                 "",
                 1,
                 "{existing} exists; give --force to replace it",
                 ""},
        BadInput{"MissingEnvFile",
                 {"--env-file", "/nonexistent/pixvale.env", "users", "list"},
                 "",
                 1,
                 "/nonexistent/pixvale.env: No such file or directory",
                 ""},
        BadInput{"OtherDatabaseType",
                 {"users", "list"},
                 "",
                 1,
                 "Unsupported Database",
                 "",
                 {{"DATABASE_TYPE", "sqlite"}}},
        BadInput{"NoCommand", {}, "", 2, "Incorrect Usage: no command given", "pixvale-admin"},
        BadInput{"UnknownCommand",
                 {"accounts"},
                 "",
                 2,
                 "Incorrect Usage: unknown command \"accounts\"",
                 "pixvale-admin"},
        BadInput{"UnknownFlag",
                 {"--verbose", "users"},
                 "",
                 2,
                 "Incorrect Usage. flag provided but not defined: -verbose",
                 "pixvale-admin"},
        BadInput{"NoSubcommand",
                 {"users"},
                 "",
                 2,
                 "Incorrect Usage: no command given",
                 "pixvale-admin users"},
        BadInput{"UnknownSubcommand",
                 {"db", "vacuum"},
                 "",
                 2,
                 "Incorrect Usage: unknown command \"vacuum\"",
                 "pixvale-admin db"},
        BadInput{"AddWithoutName",
                 {"users", "add"},
                 "pw\n",
                 2,
                 "Incorrect Usage: expected exactly 1 (NAME), got 0",
                 "pixvale-admin users add"},
        BadInput{"AddTwoNames",
                 {"users", "add", "a", "b"},
                 "pw\n",
                 2,
                 "Incorrect Usage: expected exactly 1 (NAME), got 2",
                 "pixvale-admin users add"},
        BadInput{"ValueMissing",
                 {"users", "add", "carol", "--email"},
                 "pw\n",
                 2,
                 "Incorrect Usage: flag needs an argument: -email",
                 "pixvale-admin users add"},
        BadInput{"ListWithArgument",
                 {"users", "list", "bob"},
                 "",
                 2,
                 "Incorrect Usage: expected no arguments, got 1",
                 "pixvale-admin users list"},
        BadInput{"RevokeNothing",
                 {"devices", "revoke"},
                 "",
                 2,
                 "Incorrect Usage: give device UUIDs or --user NAME",
                 "pixvale-admin devices revoke"},
        BadInput{"RevokeBothForms",
                 {"devices", "revoke", "{device}", "--user", "bob"},
                 "",
                 2,
                 "Incorrect Usage: give device UUIDs or --user NAME, not both",
                 "pixvale-admin devices revoke"},
        BadInput{"BackupWithoutFile",
                 {"db", "backup"},
                 "",
                 2,
                 "Incorrect Usage: expected exactly 1 (FILE), got 0",
                 "pixvale-admin db backup"},
        BadInput{"CopyWithoutType",
                 {"db", "copy"},
                 "",
                 2,
                 "Incorrect Usage: give --to-type PostgreSQL",
                 "pixvale-admin db copy"},
        BadInput{"CopyToAnotherType",
                 {"db", "copy", "--to-type", "postgresql"},
                 "",
                 2,
                 "Incorrect Usage: cannot copy to \"postgresql\": the only target type is "
                 "PostgreSQL",
                 "pixvale-admin db copy"},
        BadInput{"CopyWithArgument",
                 {"db", "copy", "--to-type", "PostgreSQL", "new.db"},
                 "",
                 2,
                 "Incorrect Usage: expected no arguments, got 1",
                 "pixvale-admin db copy"},
        BadInput{"BadBooleanValue",
                 {"db", "backup", "--force=maybe", "new.db"},
                 "",
                 2,
                 "Incorrect Usage: invalid boolean value \"maybe\" for -force: parse error",
                 "pixvale-admin db backup"}),
    [](const ::testing::TestParamInfo<BadInput>& p) { return p.param.name; });

// A command line that asks for help, and the full line expected under NAME.
struct HelpCase {
  std::vector<std::string> args;
  std::string name_line;
};

// Based on ServerTest, not AdminTest, so AdminTest::SetUp starts no server here. A database file
// found at the end would therefore be the tool's doing.
class AdminHelpTest : public ServerTest, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(AdminHelpTest, EveryLevelHasHelp) {
  auto process =
      Process::SpawnProgram(AdminBinaryPath(), GetParam().args, BaseEnv(), work_dir_.path());
  ASSERT_NE(process, nullptr);
  // Help that was asked for is a success: it goes to standard output with exit status 0, while the
  // help after a usage error goes to standard error with status 2.
  ASSERT_EQ(process->Finish(), Exited(0)) << process->Stderr();
  EXPECT_EQ(process->Stderr(), "");
  // The line feed after name_line makes this a comparison of the whole line, so text added to a
  // command's description fails the test.
  EXPECT_THAT(process->Stdout(), ::testing::StartsWith("NAME:\n   " + GetParam().name_line + "\n"));
  // Help needs no database: none was made.
  EXPECT_FALSE(FileExists(DbPath()));
}

// Mixes the three ways to ask, -h, --help and the help command, over the top level, groups and
// single commands. No name function is given, so GoogleTest numbers the tests from 0 in this
// order, and a case put in the middle shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(
    Levels, AdminHelpTest,
    ::testing::Values(
        HelpCase{{"-h"},
                 "pixvale-admin - Manage the accounts, devices and database of a Pixvale server, "
                 "also while it runs."},
        HelpCase{{"help", "users"}, "pixvale-admin users - Manage accounts"},
        HelpCase{{"users", "--help"}, "pixvale-admin users - Manage accounts"},
        HelpCase{{"users", "passwd", "-h"},
                 "pixvale-admin users passwd - Set a new password, read as for add, and revoke "
                 "every device of the account"},
        HelpCase{{"devices", "revoke", "--help"},
                 "pixvale-admin devices revoke - Give devices new refresh keys, so that their "
                 "refresh tokens stop working"},
        HelpCase{{"db", "-h"}, "pixvale-admin db - Back up, check and copy the database"},
        HelpCase{{"db", "copy", "-h"},
                 "pixvale-admin db copy - Copy every row of the SQLite database, all or nothing, "
                 "into the empty PostgreSQL database that the DATABASE_* variables name, and "
                 "compare the row counts; times keep microseconds, finer fractions are cut off"},
        HelpCase{{"db", "check", "--help"},
                 "pixvale-admin db check - Check the file's integrity, its foreign keys and every "
                 "owner link; exit status 1 when a problem is found"}));

}  // namespace
}  // namespace pixvale::e2e
