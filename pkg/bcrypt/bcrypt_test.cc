#include "pkg/bcrypt/bcrypt.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/result_matchers.h"

namespace pixvale::bcrypt {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;

bool IsBcryptChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '/';
}

TEST(BcryptTest, HashHasTheFormAndDiffersPerSalt) {
  result::Result<std::string> first = Hash("correct horse", 10);
  result::Result<std::string> second = Hash("correct horse", 10);
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  ASSERT_EQ(first->size(), 60u);
  EXPECT_EQ(first->substr(0, 7), "$2a$10$");
  for (char c : first->substr(7)) EXPECT_TRUE(IsBcryptChar(c)) << c;
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(Verify("correct horse", *first));
  EXPECT_TRUE(Verify("correct horse", *second));
}

struct VerifyCase {
  std::string password;
  bool expected;
};

class BcryptVerifyTest : public testing::TestWithParam<VerifyCase> {
 protected:
  static void SetUpTestSuite() {
    result::Result<std::string> made = Hash("s3cret", 4);
    ASSERT_THAT(made, IsOk());
    hash_ = *made;
  }
  static std::string hash_;
};
std::string BcryptVerifyTest::hash_;

TEST_P(BcryptVerifyTest, OnlyTheRightPasswordMatches) {
  EXPECT_EQ(Verify(GetParam().password, hash_), GetParam().expected) << GetParam().password;
}

INSTANTIATE_TEST_SUITE_P(Passwords, BcryptVerifyTest,
                         testing::Values(VerifyCase{"s3cret", true}, VerifyCase{"s3cre", false},
                                         VerifyCase{"s3cret ", false}, VerifyCase{"S3cret", false},
                                         VerifyCase{"", false},
                                         VerifyCase{std::string("s3cret\0x", 8), false}));

TEST(BcryptTest, BrokenHashTextsNeverMatch) {
  result::Result<std::string> made = Hash("pw", 4);
  ASSERT_THAT(made, IsOk());
  std::string truncated = made->substr(0, 59);
  std::string bad_char = *made;
  bad_char[40] = '!';
  std::string other_version = *made;
  other_version[2] = 'x';
  for (const std::string& hash : {std::string(), std::string("pw"), truncated, bad_char,
                                  other_version, std::string("$1$abcdefgh$") + std::string(48, 'a'),
                                  std::string("ab") + std::string(58, 'c'), std::string(60, '$')}) {
    EXPECT_FALSE(Verify("pw", hash)) << hash;
  }
}

struct RefusedCase {
  std::string password;
  std::string message;
};

class BcryptRefusalTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(BcryptRefusalTest, HashRefusesWhatBcryptWouldCut) {
  result::Result<std::string> hash = Hash(GetParam().password, 4);
  ASSERT_THAT(hash, HasErrc(result::Errc::kInvalidArgument));
  EXPECT_EQ(hash.error().message, GetParam().message);
  EXPECT_FALSE(AcceptsPassword(GetParam().password));
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, BcryptRefusalTest,
    testing::Values(RefusedCase{std::string("a\0b", 3), "bcrypt: password contains a NUL byte"},
                    RefusedCase{std::string(73, 'a'), "bcrypt: password length exceeds 72 bytes"}));

TEST(BcryptTest, SeventyTwoBytesAreTheLimit) {
  const std::string longest(72, 'a');
  result::Result<std::string> hash = Hash(longest, 4);
  ASSERT_THAT(hash, IsOk());
  EXPECT_TRUE(AcceptsPassword(longest));
  EXPECT_TRUE(Verify(longest, *hash));
  // Without the length check this would match, as bcrypt ignores bytes past 72.
  EXPECT_FALSE(Verify(longest + "b", *hash));
}

}  // namespace
}  // namespace pixvale::bcrypt
