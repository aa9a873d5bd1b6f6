#include "pkg/ldap/filter.h"

#include <string>

#include <gtest/gtest.h>

namespace pixvale::ldap {
namespace {

struct EscapeCase {
  std::string value;
  std::string escaped;
};

class EscapeFilterValueTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeFilterValueTest, LeavesNothingThatChangesTheFilter) {
  EXPECT_EQ(EscapeFilterValue(GetParam().value), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Values, EscapeFilterValueTest,
    testing::Values(EscapeCase{"alice", "alice"}, EscapeCase{"", ""},
                    EscapeCase{"a.b-c_d@example.org", "a.b-c_d@example.org"},
                    EscapeCase{"*", "\\2a"}, EscapeCase{")(uid=*", "\\29\\28uid=\\2a"},
                    EscapeCase{"back\\slash", "back\\5cslash"},
                    EscapeCase{std::string("nul\0byte", 8), "nul\\00byte"},
                    EscapeCase{"tab\tnew\nline", "tab\\09new\\0aline"}, EscapeCase{"\x7f", "\\7f"},
                    // UTF-8 goes byte by byte: the directory compares the same octets.
                    EscapeCase{"Zoë", "Zo\\c3\\ab"}));

TEST(ExpandFilterTest, ReplacesEveryPlaceholderWithTheEscapedValue) {
  EXPECT_EQ(ExpandFilter("(uid={user})", "{user}", "alice"), "(uid=alice)");
  EXPECT_EQ(ExpandFilter("(|(uid={user})(mail={user}))", "{user}", "a*"),
            "(|(uid=a\\2a)(mail=a\\2a))");
  EXPECT_EQ(ExpandFilter("(&(objectClass=person)(uid={user}))", "{user}", "x)(cn=*"),
            "(&(objectClass=person)(uid=x\\29\\28cn=\\2a))");
  // A value that looks like the placeholder is not expanded again.
  EXPECT_EQ(ExpandFilter("(uid={user})", "{user}", "{user}"), "(uid={user})");
  EXPECT_EQ(ExpandFilter("(objectClass=*)", "{user}", "alice"), "(objectClass=*)");
}

}  // namespace
}  // namespace pixvale::ldap
