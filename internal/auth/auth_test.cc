/*
 * Runs logins against a real SQLite database and compares the verdict, the log lines and the
 * recorded password checks with what is expected. The fixture's verifier notes the password and
 * hash of each check before bcrypt runs, which lets the tests show that a refusal costs as much as
 * a real check without measuring time. Accounts in states that AddUser does not produce are made
 * by raw SQL on a second connection.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/auth/auth_test_support.h"
#include "internal/auth/verification.h"
#include "pkg/bcrypt/bcrypt.h"
#include "pkg/log/capture.h"
#include "pkg/result/result.h"

namespace pixvale::auth {
namespace {

using log::Level;

// One attempt and the whole of its expected log: an empty list claims that nothing was logged at
// that level, not that the level goes unchecked.
struct LoginCase {
  std::string name;
  std::string password;
  bool ok;
  std::string account;  // the user name of the account returned when ok
  std::vector<std::string> infos;
  std::vector<std::string> warnings;
};

class CredentialTest : public AuthFixture {};

TEST_F(CredentialTest, OutcomesAndLogLines) {
  AddUser("alice", "alice@example.com", "alice secret");
  AddUser("erin", "erin@example.com", "erin secret");
  // Logging in as "erin" must therefore use erin's hash alone. With dave's password it has to fail
  // and must not go on to the e-mail match.
  AddUser("dave", "erin", "dave secret");  // his e-mail is erin's user name
  AddUser("ldap", "ldap@example.com", "ldap secret", "LDAP");
  AddUser("lower", "lower@example.com", "lower secret", "local");
  AddUser("untyped", "untyped@example.com", "untyped secret");
  // Written by SQL because an empty type passed to AddUser is its default and stands for "Local".
  RawExec("UPDATE users SET auth_type = '' WHERE username = 'untyped'");
  AddUser("broken", "broken@example.com", "broken secret");
  RawExec("UPDATE users SET password = 'not a bcrypt hash' WHERE username = 'broken'");
  AddUser("badcost", "badcost@example.com", "badcost secret");
  // Changes the cost and keeps the rest: substr counts from 1, so position 8 is the first
  // character after the seven of "$2a$NN$". The stored cost then reads 99, above bcrypt's maximum
  // of 31.
  RawExec(
      "UPDATE users SET password = '$2a$99$' || substr(password, 8) "
      "WHERE username = 'badcost'");

  const std::string authenticating = "[auth] Authenticating user: ";
  const std::string success = "[auth] Authentication successfull: ";
  const std::string failed = "[auth] Authentication failed: ";
  const std::string not_found = "[auth] User not found: ";
  // bcrypt refuses these two outright; they must still cost a verification.
  const std::string too_long(73, 'a');
  // The length 13 is needed to keep the NUL: "alice secret" has 12 characters. Without it the
  // string would end before the NUL and equal the correct password.
  const std::string with_nul("alice secret\0", 13);
  // 1 << 20 is 1048576, the total that the expected cut line below quotes.
  const std::string huge_name(1 << 20, 'n');
  const std::vector<LoginCase> cases = {
      {"alice", "alice secret", true, "alice", {authenticating + "alice", success + "alice"}, {}},
      {"alice@example.com",
       "alice secret",
       true,
       "alice",
       {authenticating + "alice", success + "alice"},
       {}},
      {"alice", "wrong", false, "", {authenticating + "alice"}, {failed + "alice"}},
      {"alice@example.com",
       "alice secret ",
       false,
       "",
       {authenticating + "alice"},
       {failed + "alice"}},
      {"erin", "erin secret", true, "erin", {authenticating + "erin", success + "erin"}, {}},
      {"erin", "dave secret", false, "", {authenticating + "erin"}, {failed + "erin"}},
      {"Alice", "alice secret", false, "", {}, {not_found + "Alice"}},
      {"nobody@example.com", "qq-not-it", false, "", {}, {not_found + "nobody@example.com"}},
      {"ldap", "ldap secret", false, "", {authenticating + "ldap"}, {}},
      {"lower", "lower secret", false, "", {authenticating + "lower"}, {}},
      {"untyped", "untyped secret", false, "", {authenticating + "untyped"}, {}},
      {"broken", "broken secret", false, "", {authenticating + "broken"}, {failed + "broken"}},
      {"badcost", "badcost secret", false, "", {authenticating + "badcost"}, {failed + "badcost"}},
      {"alice", too_long, false, "", {authenticating + "alice"}, {failed + "alice"}},
      {"alice", with_nul, false, "", {authenticating + "alice"}, {failed + "alice"}},
      {"nobody", too_long, false, "", {}, {not_found + "nobody"}},
      {"nobody", with_nul, false, "", {}, {not_found + "nobody"}},
      {"ldap", too_long, false, "", {authenticating + "ldap"}, {}},
      // A name sent to fill the log is cut after 1024 bytes; one of exactly 1024 stays whole.
      {huge_name,
       "pw",
       false,
       "",
       {},
       {not_found + huge_name.substr(0, 1024) + "...[cut, 1048576 bytes in all]"}},
      {huge_name.substr(0, 1024), "pw", false, "", {}, {not_found + huge_name.substr(0, 1024)}},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 64) + " / " + c.password);
    const log::CaptureForTest capture;
    // The fixture's record grows over the whole test, so it is emptied for each case to make the
    // count of one meaningful.
    verifications_.clear();
    const auto [ok, user] = auth_->AuthenticateUser({c.name, c.password});
    EXPECT_EQ(ok, c.ok);
    // Exactly one check, and one that bcrypt really carries out.
    ASSERT_EQ(verifications_.size(), 1U);
    // For the 73-byte password and the one with a NUL this holds only if another password was put
    // in their place before the check.
    EXPECT_TRUE(bcrypt::AcceptsPassword(verifications_[0].password));
    if (c.ok) {
      EXPECT_EQ(user.Username, c.account);
      EXPECT_FALSE(user.UUID.IsNil());
    }
    EXPECT_EQ(capture.Messages(Level::kInfo), c.infos);
    EXPECT_EQ(capture.Messages(Level::kWarning), c.warnings);
    EXPECT_TRUE(capture.Messages(Level::kError).empty());
    // This needs case passwords that do not occur in their own expected lines: "pw" works with a
    // name made of n's, while a password equal to the user name would fail here.
    for (const log::Entry& entry : capture.Entries()) {
      EXPECT_EQ(entry.message.find(c.password), std::string::npos) << entry.message;
    }
  }
}

// The hash tells which check was made: a known account is checked against its own hash even when
// bcrypt refuses the password, an unknown name against kDummyHash.
TEST_F(CredentialTest, RefusedPasswordsAreCheckedAgainstTheHashARealCheckWouldUse) {
  AddUser("alice", "alice@example.com", "alice secret");
  models::User query;
  query.Username = "alice";
  // bcrypt salts its hashes, so the expected one cannot be computed here and is read back from the
  // database.
  const result::Result<models::User> alice = db_->User(query);
  ASSERT_TRUE(alice.has_value());

  struct Case {
    std::string name;
    std::string password;
    std::string hash;
  };
  const std::vector<Case> cases = {
      {"alice", "wrong", alice->Password},
      {"alice", std::string(73, 'a'), alice->Password},
      {"alice", std::string("alice secret\0", 13), alice->Password},
      {"nobody", "wrong", std::string(kDummyHash)},
      {"nobody", std::string(73, 'a'), std::string(kDummyHash)},
      {"nobody", std::string("x\0", 2), std::string(kDummyHash)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + std::to_string(c.password.size()) + " bytes");
    verifications_.clear();
    EXPECT_FALSE(auth_->AuthenticateUser({c.name, c.password}).first);
    ASSERT_EQ(verifications_.size(), 1U);
    EXPECT_EQ(verifications_[0].hash, c.hash);
  }
}

// A change of db::kBcryptCost makes this test fail until kDummyHash is replaced by a hash of the
// new cost; otherwise unknown names would be refused in a different time than wrong passwords.
TEST(DummyHashTest, CostsWhatANewHashCosts) {
  const result::Result<std::string> made = bcrypt::Hash("any password", db::kBcryptCost);
  ASSERT_TRUE(made.has_value());
  // "$2a$NN$": the variant and the cost, which decide what a verification costs.
  EXPECT_EQ(kDummyHash.substr(0, 7), made->substr(0, 7));
  EXPECT_EQ(kDummyHash.size(), made->size());
}

TEST_F(CredentialTest, DatabaseErrorSkipsTheEmailLookUp) {
  AddUser("alice", "alice@example.com", "alice secret");
  // With the table gone the look-up fails with an error other than kNotFound, the case in which
  // FindAccount must stop after its first query.
  RawExec("DROP TABLE users");
  // The trace file holds everything since SetUp, so the count is taken before and after and the
  // difference compared.
  const int traced_before = TraceCount("no such table");
  std::vector<std::string> errors;
  {
    const log::CaptureForTest capture;
    const auto [ok, user] = auth_->AuthenticateUser({"alice", "alice secret"});
    EXPECT_FALSE(ok);
    // Copied out because the capture ends with this block, while the comparison needs the direct
    // query made after it.
    errors = capture.Messages(Level::kError);
    EXPECT_TRUE(capture.Messages(Level::kWarning).empty());
    EXPECT_TRUE(capture.Messages(Level::kInfo).empty());
  }
  // One failed statement: the user-name look-up, and no e-mail look-up after it.
  EXPECT_EQ(TraceCount("no such table") - traced_before, 1);

  models::User query;
  query.Username = "alice";
  auto direct = db_->User(query);
  ASSERT_FALSE(direct);
  // Checks the premise of the test: were this kNotFound, the login would have taken the
  // unknown-user path.
  ASSERT_NE(direct.error().code, result::Errc::kNotFound);
  EXPECT_EQ(errors, std::vector<std::string>{direct.error().message});
}

}  // namespace
}  // namespace pixvale::auth
