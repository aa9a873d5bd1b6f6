#include "pkg/ldap/dn.h"

#include <string>

#include <gtest/gtest.h>

namespace pixvale::ldap {
namespace {

struct NormalizeCase {
  std::string dn;
  std::string normalized;  // empty: refused as invalid
};

class NormalizeDNTest : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeDNTest, GivesOneSpellingOrRefuses) {
  const NormalizeCase& c = GetParam();
  result::Result<std::string> normalized = NormalizeDN(c.dn);
  if (c.normalized.empty()) {
    ASSERT_FALSE(normalized) << *normalized;
    EXPECT_EQ(normalized.error().code, result::Errc::kInvalidArgument);
    return;
  }
  ASSERT_TRUE(normalized) << normalized.error().message;
  EXPECT_EQ(*normalized, c.normalized);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, NormalizeDNTest,
    testing::Values(NormalizeCase{"uid=alice,ou=people,dc=example,dc=org",
                                  "uid=alice,ou=people,dc=example,dc=org"},
                    NormalizeCase{" UID = Alice , OU=People,DC=Example,DC=org ",
                                  "uid=alice,ou=people,dc=example,dc=org"},
                    NormalizeCase{"cn=Smith\\, John,dc=org", "cn=smith\\2c\\20john,dc=org"},
                    NormalizeCase{"cn=Smith\\2C John,dc=org", "cn=smith\\2c\\20john,dc=org"},
                    NormalizeCase{"cn=a\\+b+uid=x,dc=org", "cn=a\\2bb+uid=x,dc=org"},
                    NormalizeCase{"uid=x+cn=y,dc=org", "cn=y+uid=x,dc=org"},
                    NormalizeCase{"cn=trailing\\ ,dc=org", "cn=trailing\\20,dc=org"},
                    NormalizeCase{"cn=#04024869,dc=org", "cn=#04024869,dc=org"},
                    NormalizeCase{"2.5.4.3=x,dc=org", "2.5.4.3=x,dc=org"},
                    NormalizeCase{"cn=Zo\\C3\\AB,dc=org", "cn=zo\\c3\\ab,dc=org"},
                    NormalizeCase{"cn=,dc=org", "cn=,dc=org"},
                    // An escaped '#' starts no hex string.
                    NormalizeCase{"cn=\\#\x1a", "cn=\\23\\1a"}, NormalizeCase{"", ""},
                    NormalizeCase{"   ", ""}, NormalizeCase{"dc=org,", ""},
                    NormalizeCase{"uid", ""}, NormalizeCase{"=x", ""}, NormalizeCase{"cn=a\\", ""},
                    NormalizeCase{"cn=a\\zz", ""}, NormalizeCase{"cn=a\\4", ""},
                    NormalizeCase{"cn=a\"b", ""}, NormalizeCase{"cn=a;dc=org", ""},
                    NormalizeCase{"cn=#abc", ""}, NormalizeCase{std::string("cn=a\0b", 6), ""},
                    NormalizeCase{"cn=a,,dc=org", ""}));

TEST(SameDNTest, ComparesByMeaning) {
  EXPECT_TRUE(
      SameDN("uid=alice,ou=people,dc=example,dc=org", "UID=Alice, ou=People, dc=EXAMPLE, dc=org"));
  EXPECT_TRUE(SameDN("cn=Smith\\, John,dc=org", "cn=smith\\2C john,dc=org"));
  EXPECT_FALSE(
      SameDN("uid=alice,ou=people,dc=example,dc=org", "uid=alice2,ou=people,dc=example,dc=org"));
  EXPECT_FALSE(SameDN("uid=alice,dc=org", "uid=alice,dc=org,dc=extra"));
  // Invalid DNs name nothing, not even themselves.
  EXPECT_FALSE(SameDN("cn=a\"b", "cn=a\"b"));
  EXPECT_FALSE(SameDN("", ""));
}

}  // namespace
}  // namespace pixvale::ldap
