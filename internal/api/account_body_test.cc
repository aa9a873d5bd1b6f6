/*
 * Runs both body decoders over tables of named JSON bodies. A row holds the body and whether it is
 * accepted; one parameterised test per decoder compares that with has_value(), then checks the
 * decoded text or the kInvalidArgument code. Rows sit on both sides of the length limits, so
 * changing a limit means changing its rows.
 */
#include "internal/api/account_body.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/api/api_test_support.h"

namespace pixvale::api {
namespace {

struct NameCase {
  std::string name;
  std::string body;
  bool accepted;
  // Left out by the refused rows, where it is not read.
  std::string want = {};
};

class DecodeDeviceNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DecodeDeviceNameTest, Decodes) {
  const NameCase& c = GetParam();
  result::Result<std::string> name = DecodeDeviceName(c.body);
  // A mismatch ends the test here and prints the body, so the branches below see only the expected
  // outcome.
  ASSERT_EQ(name.has_value(), c.accepted) << c.body;
  if (name) {
    EXPECT_EQ(*name, c.want);
  } else {
    EXPECT_EQ(name.error().code, result::Errc::kInvalidArgument);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeDeviceNameTest,
    ::testing::Values(
        NameCase{"Plain", R"({"name":"Kitchen tablet"})", true, "Kitchen tablet"},
        NameCase{"Trimmed", R"({"name":"  phone  "})", true, "phone"},
        NameCase{"Unicode", R"({"name":"T\u00e9l\u00e9phone"})", true, "T\xc3\xa9l\xc3\xa9phone"},
        NameCase{"AtTheLimit", "{\"name\":\"" + std::string(100, 'x') + "\"}", true,
                 std::string(100, 'x')},
        NameCase{"OverTheLimit", "{\"name\":\"" + std::string(101, 'x') + "\"}", false},
        NameCase{"Empty", R"({"name":""})", false},
        NameCase{"OnlySpaces", R"({"name":"   "})", false},
        NameCase{"LineFeed", R"({"name":"a\nb"})", false},
        NameCase{"Delete", R"({"name":"a\u007fb"})", false},
        NameCase{"C1Control", R"({"name":"a\u0085b"})", false},
        NameCase{"InvalidUTF8", "{\"name\":\"a\xff\"}", false},
        NameCase{"NotAString", R"({"name":7})", false},
        NameCase{"Missing", R"({"nom":"x"})", false}, NameCase{"NotAnObject", R"(["x"])", false},
        NameCase{"NotJSON", "name=x", false}),
    testing_support::CaseName());

struct PasswordCase {
  std::string name;
  std::string body;
  bool accepted;
};

class DecodePasswordChangeTest : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(DecodePasswordChangeTest, Decodes) {
  const PasswordCase& c = GetParam();
  result::Result<PasswordChange> change = DecodePasswordChange(c.body);
  ASSERT_EQ(change.has_value(), c.accepted) << c.body;
  if (change) {
    // Only the current password is compared, so a new accepted row has to send "old" as well.
    EXPECT_EQ(change->current, "old");
  } else {
    EXPECT_EQ(change.error().code, result::Errc::kInvalidArgument);
  }
}

// The rows of 72 and 73 bytes pin kPasswordLimit from both sides. MissingNew and NumberNew end at
// the same check, as a member that is not a string counts as absent.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodePasswordChangeTest,
    ::testing::Values(PasswordCase{"Plain", R"({"current":"old","new":"new secret"})", true},
                      PasswordCase{"SeventyTwoBytes",
                                   "{\"current\":\"old\",\"new\":\"" + std::string(72, 'p') + "\"}",
                                   true},
                      PasswordCase{"SeventyThreeBytes",
                                   "{\"current\":\"old\",\"new\":\"" + std::string(73, 'p') + "\"}",
                                   false},
                      PasswordCase{"NulInNew", R"({"current":"old","new":"a\u0000b"})", false},
                      PasswordCase{"EmptyNew", R"({"current":"old","new":""})", false},
                      PasswordCase{"EmptyCurrent", R"({"current":"","new":"x"})", false},
                      PasswordCase{"MissingNew", R"({"current":"old"})", false},
                      PasswordCase{"NumberNew", R"({"current":"old","new":5})", false},
                      PasswordCase{"NotJSON", "current=old&new=x", false}),
    testing_support::CaseName());

}  // namespace
}  // namespace pixvale::api
