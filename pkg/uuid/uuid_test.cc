/*
 * Checks that printing, parsing and random generation of UUIDs agree with one another. Each
 * accepted spelling of one UUID must print back as the same canonical text, so a digit lost or
 * moved in parsing shows up as a text difference. Random UUIDs are tested for their fixed bits
 * first and then sent through text and back to compare the bytes.
 */
#include "pkg/uuid/uuid.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/result_matchers.h"

namespace pixvale::uuid {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;

constexpr char kCanonical[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

struct ParseCase {
  std::string text;
  bool ok;
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, AcceptsOnlyTheKnownForms) {
  const ParseCase& c = GetParam();
  result::Result<UUID> parsed = Parse(c.text);
  ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
  if (c.ok) {
    EXPECT_EQ(parsed->String(), kCanonical);
  } else {
    EXPECT_THAT(parsed, HasErrc(result::Errc::kInvalidArgument));
  }
}

// Lengths alone do not decide. The text with two trailing spaces has 38 characters like the
// enclosed form, but dropping its first and last character leaves the hyphens one place off.
// Braces around 32 bare digits make 34, which is no known length.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseTest,
    testing::Values(ParseCase{"6ba7b810-9dad-11d1-80b4-00c04fd430c8", true},
                    ParseCase{"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", true},
                    ParseCase{"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", true},
                    ParseCase{"x6ba7b810-9dad-11d1-80b4-00c04fd430c8y", true},
                    ParseCase{"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", true},
                    ParseCase{"URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8", true},
                    ParseCase{"6ba7b8109dad11d180b400c04fd430c8", true}, ParseCase{"", false},
                    ParseCase{"6ba7b810-9dad-11d1-80b4-00c04fd430c", false},
                    ParseCase{"6ba7b810-9dad-11d1-80b4-00c04fd430c8a", false},
                    ParseCase{"6ba7b810x9dad-11d1-80b4-00c04fd430c8", false},
                    ParseCase{"6ba7b810-9dad-11d1-80b4-00c04fd430cg", false},
                    ParseCase{"6ba7b8109dad11d180b400c04fd430cz", false},
                    ParseCase{"urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8", false},
                    ParseCase{"6ba7b810-9dad-11d1-80b4-00c04fd430c8  ", false},
                    ParseCase{"{6ba7b8109dad11d180b400c04fd430c8}", false}));

TEST(UUIDTest, NewRandomSetsVersionAndVariantAndDiffers) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    result::Result<UUID> id = NewRandom();
    ASSERT_THAT(id, IsOk());
    // The version is the high half of byte 6. The variant is the top two bits of byte 8, so 0x80
    // to 0xbf pass.
    EXPECT_EQ(id->bytes[6] >> 4, 4);
    EXPECT_EQ(id->bytes[8] & 0xc0, 0x80);
    EXPECT_FALSE(id->IsNil());
    std::string text = id->String();
    EXPECT_EQ(text.size(), 36u);
    result::Result<UUID> back = Parse(text);
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(*back, *id);
    seen.insert(text);
  }
  // A repeated UUID would leave the set smaller than the number of rounds.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(UUIDTest, NilAndTextForm) {
  UUID nil;
  EXPECT_TRUE(nil.IsNil());
  EXPECT_EQ(nil.String(), "00000000-0000-0000-0000-000000000000");
  UUID one;
  one.bytes[15] = 0xab;
  EXPECT_FALSE(one.IsNil());
  EXPECT_EQ(one.String(), "00000000-0000-0000-0000-0000000000ab");
}

}  // namespace
}  // namespace pixvale::uuid
