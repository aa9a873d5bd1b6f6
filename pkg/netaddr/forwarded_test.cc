/*
 * Runs header fields through ForwardedClient and LastForwardedProto and compares the outcome with
 * tables. Both functions read the fields as one list from its right end, so the tables vary the
 * split into fields, the order and the empty elements.
 */
#include "pkg/netaddr/forwarded.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace pixvale::netaddr {
namespace {

TEST(ForwardedClientTest, WalksFromTheRight) {
  const TrustList trusted = *ParseTrustList("127.0.0.1,10.0.0.0/8,::1");
  const Address peer = *Address::Parse("127.0.0.1");
  struct Case {
    std::vector<std::string_view> fields;
    const char* client;
  };
  const std::vector<Case> cases = {
      {{}, "127.0.0.1"},
      {{"203.0.113.7"}, "203.0.113.7"},
      // A client's own forged entries stand left of what the proxy appended.
      {{"6.6.6.6, 203.0.113.7"}, "203.0.113.7"},
      {{"6.6.6.6", "203.0.113.7"}, "203.0.113.7"},   // fields in order, as one list
      {{"203.0.113.7, 10.1.1.1"}, "203.0.113.7"},    // trusted hops skipped
      {{"10.2.2.2, 10.1.1.1"}, "10.2.2.2"},          // all trusted: the leftmost
      {{"6.6.6.6, unknown, 10.1.1.1"}, "10.1.1.1"},  // malformed: the hop after it
      {{"6.6.6.6, garbage"}, "127.0.0.1"},
      {{"203.0.113.7:4711"}, "203.0.113.7"},
      {{"[2001:db8::5]:4711"}, "2001:db8::5"},
      {{"2001:db8::5"}, "2001:db8::5"},
      {{"::ffff:203.0.113.7"}, "203.0.113.7"},
      {{"[203.0.113.7]"}, "127.0.0.1"},
      {{"203.0.113.7:"}, "127.0.0.1"},
      {{"2001:db8::5:80x"}, "127.0.0.1"},
      {{"203.0.113.7,,  "}, "203.0.113.7"},  // empty elements skipped
      {{"203.0.113.7", ""}, "203.0.113.7"},
      {{"\t203.0.113.7\t"}, "203.0.113.7"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets around each field show in a failure where the fields were split.
    for (std::string_view field : c.fields) shown += "[" + std::string(field) + "]";
    SCOPED_TRACE(shown);
    EXPECT_EQ(ForwardedClient(peer, c.fields, trusted).String(), c.client);
  }
}

TEST(LastForwardedProtoTest, TakesTheLastElementOfAllFields) {
  struct Case {
    std::vector<std::string_view> fields;
    std::optional<std::string_view> proto;
  };
  // In the last case the trailing comma leaves an empty element, which is skipped, and https loses
  // its blanks.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{""}, std::nullopt},
      {{"https"}, "https"},
      {{"http, https"}, "https"},
      {{"https, http"}, "http"},
      {{"https", "http"}, "http"},
      {{"http", " https ,"}, "https"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LastForwardedProto(c.fields), c.proto);
  }
}

}  // namespace
}  // namespace pixvale::netaddr
