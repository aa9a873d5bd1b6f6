/*
 * Checks the sslmode chosen from a host list and an explicit mode, and the refusal of any other
 * mode text. Both tests go through DatabaseSSLMode, so splitting, trimming and the local-host
 * check are exercised together.
 */
#include "internal/config/database_tls.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/result_matchers.h"

namespace pixvale::config {
namespace {
using ::pixvale::result::HasErrc;

TEST(DatabaseTLSTest, NetworkHostsAreVerifiedUnlessTheOperatorSaysOtherwise) {
  const struct {
    std::string host;
    std::string mode;  // DATABASE_SSLMODE
    std::string want;
  } cases[] = {
      {"db.example.org", "", "verify-full"},
      {"10.0.0.5", "", "verify-full"},
      {"2001:db8::1", "", "verify-full"},
      {"128.0.0.1", "", "verify-full"},
      {"localhost.example.org", "", "verify-full"},
      {"localhost", "", ""},
      {"127.0.0.1", "", ""},
      {"127.1.2.3", "", ""},
      {"::1", "", ""},
      {"/var/run/postgresql", "", ""},
      {"127.0.0.1,127.0.0.2", "", ""},
      {"127.0.0.1, db.example.org", "", "verify-full"},
      {"/var/run/postgresql,10.0.0.5", "", "verify-full"},
      {"db.example.org", "require", "require"},
      {"db.example.org", "disable", "disable"},
      {"localhost", "verify-full", "verify-full"},
      {"/var/run/postgresql", "verify-ca", "verify-ca"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " / " + c.mode);
    Config config;
    config.DBHost = c.host;
    config.DBSSLMode = c.mode;
    result::Result<std::string> mode = DatabaseSSLMode(config);
    // Stops before *mode is read from a result that holds an error.
    ASSERT_TRUE(mode.has_value()) << mode.error().message;
    EXPECT_EQ(*mode, c.want);
  }
}

TEST(DatabaseTLSTest, AnotherModeIsRefusedNamingTheVariable) {
  // Near misses of real modes: the comparison is exact in case and punctuation, and blanks are not
  // trimmed as they are around hosts.
  for (const char* mode : {"verify_full", "VERIFY-FULL", "on", " require"}) {
    SCOPED_TRACE(mode);
    Config config;
    config.DBHost = "db.example.org";
    config.DBSSLMode = mode;
    result::Result<std::string> got = DatabaseSSLMode(config);
    ASSERT_THAT(got, HasErrc(result::Errc::kInvalidArgument));
    EXPECT_NE(got.error().message.find("DATABASE_SSLMODE"), std::string::npos);
  }
}

}  // namespace
}  // namespace pixvale::config
