/*
 * Checks address parsing and printing, block membership and trust lists against literal text.
 * Refusals are matched by error code, and for one trust list also by the entry the message names.
 * Rows that should parse are asserted before their value is read, so a failed parse ends that
 * test.
 */
#include "pkg/netaddr/netaddr.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/result_matchers.h"

namespace pixvale::netaddr {
namespace {

using result::Errc;

TEST(AddressTest, ParsesAndPrintsCanonically) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
    const char* group;
  };
  // The rows pin the canonical form: lower case, the first of two equally long runs of zeros
  // compressed, and a mapped address printed as IPv4. Brackets, zones, prefixes and stray blanks
  // are refused, since Parse takes a bare address.
  const std::vector<Case> cases = {
      {"127.0.0.2", "127.0.0.2", "127.0.0.2"},
      {"::1", "::1", "::/64"},
      {"2001:DB8:0:0:1::7", "2001:db8::1:0:0:7", "2001:db8::/64"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"::ffff:192.0.2.9", "192.0.2.9", "192.0.2.9"},
      {"", nullptr, nullptr},
      {"localhost", nullptr, nullptr},
      {"1.2.3", nullptr, nullptr},
      {"01.2.3.4", nullptr, nullptr},
      {"1.2.3.4 ", nullptr, nullptr},
      {"[::1]", nullptr, nullptr},
      {"fe80::1%eth0", nullptr, nullptr},
      {"1.2.3.4/32", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    result::Result<Address> address = Address::Parse(c.text);
    if (c.canonical == nullptr) {
      EXPECT_THAT(address, result::HasErrc(Errc::kInvalidArgument));
      continue;
    }
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->String(), c.canonical);
    EXPECT_EQ(address->Group(), c.group);
  }
  EXPECT_THAT(Address::Parse(std::string_view("1.2.3.4\0", 8)),
              result::HasErrc(Errc::kInvalidArgument));
}

TEST(BlockTest, ContainsItsFamilyWithinItsPrefix) {
  struct Case {
    const char* block;
    const char* address;
    bool contained;
  };
  const std::vector<Case> cases = {
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.1.2.3/8", "10.9.9.9", true},  // host bits ignored
      {"192.168.1.128/25", "192.168.1.200", true},
      {"192.168.1.128/25", "192.168.1.127", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"0.0.0.0/0", "203.0.113.5", true},
      {"0.0.0.0/0", "2001:db8::1", false},  // IPv4 blocks hold no IPv6 address
      {"::/0", "203.0.113.5", false},
      {"::/0", "2001:db8::1", true},
      {"::1", "::1", true},
      {"fd00::/8", "fdff::1", true},
      {"fd00::/7", "fc00::1", true},
      {"fd00::/8", "fc00::1", false},
      {"2001:db8::/127", "2001:db8::1", true},
      {"2001:db8::/127", "2001:db8::2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.block) + " " + c.address);
    result::Result<Block> block = Block::Parse(c.block);
    ASSERT_TRUE(block.has_value()) << block.error().message;
    result::Result<Address> address = Address::Parse(c.address);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(block->Contains(*address), c.contained);
  }
}

TEST(TrustListTest, ParsesEntriesAndNamesTheBadOne) {
  result::Result<TrustList> list = ParseTrustList(" 127.0.0.1 ,::1,unix, 10.0.0.0/8");
  ASSERT_TRUE(list.has_value()) << list.error().message;
  // Four entries give three blocks, because "unix" sets a flag instead.
  EXPECT_EQ(list->blocks.size(), 3u);
  EXPECT_TRUE(list->unix_socket);
  EXPECT_TRUE(list->Contains(*Address::Parse("10.2.3.4")));
  EXPECT_FALSE(list->Contains(*Address::Parse("127.0.0.2")));

  result::Result<TrustList> none = ParseTrustList("");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  for (const char* bad :
       {"127.0.0.1,proxy.lan", "10.0.0.0/33", "::/129", "10.0.0.0/", "1.2.3.4,", "1.2.3.4,,::1",
        "10.0.0.0/+8", "Unix", "10.0.0.0/8/8", "::ffff:10.0.0.0/104"}) {
    SCOPED_TRACE(bad);
    result::Result<TrustList> refused = ParseTrustList(bad);
    EXPECT_THAT(refused, result::HasErrc(Errc::kInvalidArgument));
  }
  // The name is expected without blanks inside its quotes, so the entry must be trimmed before it
  // is reported.
  result::Result<TrustList> named = ParseTrustList("127.0.0.1, proxy.lan ,::1");
  ASSERT_FALSE(named.has_value());
  EXPECT_THAT(named.error().message, testing::HasSubstr("\"proxy.lan\""));
}

}  // namespace
}  // namespace pixvale::netaddr
