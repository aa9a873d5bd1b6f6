/*
 * Checks LoadLibldap with the installed libldap, a name that cannot be opened and a library
 * without LDAP functions.
 */
#include "pkg/ldap/internal/libldap.h"

#include <string>

#include <gtest/gtest.h>

namespace pixvale::ldap {
namespace {

TEST(LoadLibldapTest, LoadsTheLibraryOrSaysWhatIsMissing) {
  result::Result<Libldap> lib = LoadLibldap("libldap-2.5.so.0");
  ASSERT_TRUE(lib) << lib.error().message;
  // A call through the table reaches the library.
  EXPECT_STREQ(lib->ldap_err2string(LDAP_INVALID_CREDENTIALS), "Invalid credentials");

  result::Result<Libldap> absent = LoadLibldap("libpixvale-absent.so.2");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, result::Errc::kInternal);
  EXPECT_EQ(absent.error().message.rfind("ldap: cannot load libpixvale-absent.so.2", 0), 0u)
      << absent.error().message;

  // This library opens, so the lookup is what fails. The message names the first function
  // LoadLibldap looks up, so reordering its find calls changes it.
  result::Result<Libldap> other = LoadLibldap("libc.so.6");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "ldap: libc.so.6 has no function ldap_count_entries");
}

}  // namespace
}  // namespace pixvale::ldap
