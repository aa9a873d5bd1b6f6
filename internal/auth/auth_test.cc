#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/auth/auth_test_support.h"
#include "pkg/log/capture.h"
#include "pkg/result/result.h"

namespace pixvale::auth {
namespace {

using log::Level;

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
  AddUser("dave", "erin", "dave secret");  // his e-mail is erin's user name
  AddUser("ldap", "ldap@example.com", "ldap secret", "LDAP");
  AddUser("lower", "lower@example.com", "lower secret", "local");
  AddUser("untyped", "untyped@example.com", "untyped secret");
  RawExec("UPDATE users SET auth_type = '' WHERE username = 'untyped'");
  AddUser("broken", "broken@example.com", "broken secret");
  RawExec("UPDATE users SET password = 'not a bcrypt hash' WHERE username = 'broken'");
  AddUser("badcost", "badcost@example.com", "badcost secret");
  RawExec(
      "UPDATE users SET password = '$2a$99$' || substr(password, 8) "
      "WHERE username = 'badcost'");

  const std::string authenticating = "[auth] Authenticating user: ";
  const std::string success = "[auth] Authentication successfull: ";
  const std::string failed = "[auth] Authentication failed: ";
  const std::string not_found = "[auth] User not found: ";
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
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.password);
    const log::Capture capture;
    const auto [ok, user] = auth_->AuthenticateUser({c.name, c.password});
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(user.Username, c.account);
      EXPECT_FALSE(user.UUID.IsNil());
    }
    EXPECT_EQ(capture.Messages(Level::kInfo), c.infos);
    EXPECT_EQ(capture.Messages(Level::kWarning), c.warnings);
    EXPECT_TRUE(capture.Messages(Level::kError).empty());
    for (const log::Entry& entry : capture.Entries()) {
      EXPECT_EQ(entry.message.find(c.password), std::string::npos) << entry.message;
    }
  }
}

TEST_F(CredentialTest, DatabaseErrorSkipsTheEmailLookUp) {
  AddUser("alice", "alice@example.com", "alice secret");
  RawExec("DROP TABLE users");
  const int traced_before = TraceCount("no such table");
  std::vector<std::string> errors;
  {
    const log::Capture capture;
    const auto [ok, user] = auth_->AuthenticateUser({"alice", "alice secret"});
    EXPECT_FALSE(ok);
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
  ASSERT_NE(direct.error().code, result::Errc::kNotFound);
  EXPECT_EQ(errors, std::vector<std::string>{direct.error().message});
}

}  // namespace
}  // namespace pixvale::auth
