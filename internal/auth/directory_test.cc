/*
 * Checks the directory login against an address where no server listens, so the error code alone
 * shows whether a password was refused locally or a connection was tried.
 */
#include "internal/auth/directory.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pixvale::auth {
namespace {

using result::Errc;
using testing::HasSubstr;

config::LdapConfig Settings(std::string url, std::chrono::milliseconds timeout) {
  config::LdapConfig config;
  config.URLs = {std::move(url)};
  config.BaseDN = "dc=example,dc=org";
  config.Timeout = timeout;
  return config;
}

TEST(DirectoryAccountsTest, PasswordsThatCannotBindNeverReachTheDirectory) {
  // Nothing listens on port 1: every question to the directory fails as unreachable.
  const DirectoryAccounts directory(Settings("ldap://127.0.0.1:1", std::chrono::seconds(2)));
  // The explicit length 11 keeps the NUL and the four characters after it; built from the literal
  // alone, the string would end at "secret" and be an ordinary password.
  for (const std::string& password :
       {std::string(), std::string("secret\0tail", 11), std::string(1, '\0')}) {
    const DirectoryLogin login = directory.Check("alice", password);
    ASSERT_FALSE(login.outcome);
    EXPECT_EQ(login.outcome.error().code, Errc::kUnauthenticated);
    EXPECT_FALSE(login.entry);
  }
  // An ordinary password passes the local check and so meets the unreachable server.
  const DirectoryLogin asked = directory.Check("alice", "secret");
  ASSERT_FALSE(asked.outcome);
  EXPECT_EQ(asked.outcome.error().code, Errc::kUnavailable);
  EXPECT_THAT(asked.outcome.error().message, HasSubstr("ldap://127.0.0.1:1: "));
  EXPECT_THAT(asked.outcome.error().message, testing::Not(HasSubstr("secret")));
}

}  // namespace
}  // namespace pixvale::auth
