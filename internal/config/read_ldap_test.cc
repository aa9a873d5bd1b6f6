/*
 * Runs ReadLdap on made-up environments and a made-up file reader, so neither the process
 * environment nor the disk matters. The first tests cover the unset case, the defaults and a full
 * set of values. The parameterised test then feeds one bad setting at a time and checks that the
 * message begins with the variable to blame.
 */
#include "internal/config/read_ldap.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "internal/config/fake_env.h"

namespace pixvale::config {
namespace {

using testing_support::FakeEnv;
using testing_support::Vars;

// Knows a single path, whose content ends in a line feed so that the password check also proves
// the trimming. Any other path fails as a missing file would.
result::Result<SecretFileContent> NoFiles(const std::string& path) {
  if (path == "/run/secrets/ldap") return SecretFileContent{"from-file\n"};
  return result::Error{result::Errc::kUnavailable, "No such file or directory"};
}

TEST(ReadLdapTest, NothingWithoutAURL) {
  // The last set has a bad switch but no URL: it must pass, because ReadLdap returns before it
  // looks at the switch.
  for (const Vars& vars : {Vars{}, Vars{{"LDAP_URL", ""}},
                           Vars{{"LDAP_BASE_DN", "dc=org"}, {"LDAP_START_TLS", "bogus"}}}) {
    result::Result<std::optional<LdapConfig>> ldap = ReadLdap(FakeEnv(vars), NoFiles);
    ASSERT_TRUE(ldap) << ldap.error().message;
    EXPECT_FALSE(ldap->has_value());
  }
}

TEST(ReadLdapTest, DefaultsAndValues) {
  result::Result<std::optional<LdapConfig>> ldap =
      ReadLdap(FakeEnv({{"LDAP_URL", "ldap://127.0.0.1:3890/"}}), NoFiles);
  // Both layers are tested before the double dereference: the Result must hold a value, and the
  // optional inside it too.
  ASSERT_TRUE(ldap && *ldap);
  const LdapConfig& d = **ldap;
  // The trailing slash is accepted and also kept: the URL is stored as written.
  EXPECT_EQ(d.URLs, std::vector<std::string>{"ldap://127.0.0.1:3890/"});
  EXPECT_FALSE(d.StartTLS);
  EXPECT_EQ(d.UserFilter, "(uid={user})");
  EXPECT_EQ(d.Timeout, std::chrono::seconds(5));
  EXPECT_FALSE(d.AutoCreate);
  EXPECT_EQ(d.UsernameAttribute, "uid");
  EXPECT_EQ(d.BindPassword, "");

  // The blanks before, between and after the URLs must yield no empty entries. The reference d
  // points into ldap, so its checks have to come before this assignment.
  ldap = ReadLdap(FakeEnv({{"LDAP_URL", " ldap://a.example.org  ldap://[::1]:389 "},
                           {"LDAP_START_TLS", "on"},
                           {"LDAP_TIMEOUT", "2.5s"},
                           {"LDAP_BIND_DN", "cn=search,dc=org"},
                           {"LDAP_BIND_PASSWORD_FILE", "/run/secrets/ldap"},
                           {"LDAP_USER_FILTER", "(&(objectClass=person)(uid={user}))"},
                           {"LDAP_AUTO_CREATE", "on"},
                           {"LDAP_USERNAME_ATTRIBUTE", "sAMAccountName"},
                           {"LDAP_REQUIRED_GROUP", "cn=photos,dc=org"}}),
                  NoFiles);
  ASSERT_TRUE(ldap) << ldap.error().message;
  const LdapConfig& c = **ldap;
  EXPECT_EQ(c.URLs, (std::vector<std::string>{"ldap://a.example.org", "ldap://[::1]:389"}));
  EXPECT_TRUE(c.StartTLS);
  EXPECT_EQ(c.Timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(c.BindPassword, "from-file");
  EXPECT_TRUE(c.AutoCreate);
  EXPECT_EQ(c.UsernameAttribute, "sAMAccountName");
  EXPECT_EQ(c.RequiredGroup, "cn=photos,dc=org");
}

// Variables that ReadLdap must refuse, and the text its message must start with.
struct RefusedCase {
  Vars vars;
  std::string message_start;
};

class ReadLdapRefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(ReadLdapRefusedTest, NamesTheVariable) {
  Vars vars = GetParam().vars;
  // emplace leaves an LDAP_URL that the case brings itself, so the good URL only fills in where
  // the case is about another variable.
  vars.emplace("LDAP_URL", "ldap://127.0.0.1");
  result::Result<std::optional<LdapConfig>> ldap = ReadLdap(FakeEnv(vars), NoFiles);
  ASSERT_FALSE(ldap);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(ldap.error().message.rfind(GetParam().message_start, 0), 0u) << ldap.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLdapRefusedTest,
    testing::Values(
        RefusedCase{{{"LDAP_URL", "http://x"}}, "LDAP_URL has \"http://x\""},
        RefusedCase{{{"LDAP_URL", "ldap://"}}, "LDAP_URL has"},
        RefusedCase{{{"LDAP_URL", "ldap://h/dc=org?uid"}}, "LDAP_URL has"},
        RefusedCase{{{"LDAP_URL", "ldap://h:0"}}, "LDAP_URL has"},
        RefusedCase{{{"LDAP_URL", "ldap://h:99999"}}, "LDAP_URL has"},
        RefusedCase{{{"LDAP_URL", "ldap://h ldaps://"}}, "LDAP_URL has \"ldaps://\""},
        RefusedCase{{{"LDAP_URL", "   "}}, "LDAP_URL names no URL"},
        RefusedCase{{{"LDAP_URL", "ldap://a ldaps://b"}, {"LDAP_START_TLS", "on"}},
                    "LDAP_START_TLS is on, but LDAP_URL has the ldaps:// URL"},
        RefusedCase{{{"LDAP_START_TLS", "yes"}}, "LDAP_START_TLS must be on or off"},
        RefusedCase{{{"LDAP_AUTO_CREATE", "1"}}, "LDAP_AUTO_CREATE must be on or off"},
        RefusedCase{{{"LDAP_USER_FILTER", "(uid=alice)"}}, "LDAP_USER_FILTER must hold {user}"},
        RefusedCase{{{"LDAP_TIMEOUT", "0"}}, "LDAP_TIMEOUT must be seconds"},
        RefusedCase{{{"LDAP_TIMEOUT", "5m"}}, "LDAP_TIMEOUT must be seconds"},
        RefusedCase{{{"LDAP_TIMEOUT", "s"}}, "LDAP_TIMEOUT must be seconds"},
        RefusedCase{{{"LDAP_TIMEOUT", "-1"}}, "LDAP_TIMEOUT must be seconds"},
        RefusedCase{{{"LDAP_BIND_PASSWORD", "x"}, {"LDAP_BIND_PASSWORD_FILE", "/run/secrets/ldap"}},
                    "LDAP_BIND_PASSWORD and LDAP_BIND_PASSWORD_FILE are both set"},
        RefusedCase{{{"LDAP_BIND_PASSWORD_FILE", "/nowhere"}},
                    "LDAP_BIND_PASSWORD_FILE names a file that cannot be read"}));

}  // namespace
}  // namespace pixvale::config
