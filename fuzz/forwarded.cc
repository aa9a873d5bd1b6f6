// X-Forwarded-For and X-Forwarded-Proto behind a trusted peer: the input is a trust list, then
// the header fields, each part ended by a NUL byte.

#include "pkg/netaddr/forwarded.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "pkg/netaddr/netaddr.h"

namespace {

using namespace pixvale;
using fuzz::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> parts = fuzz::Split(fuzz::Text(data, size), '\0');
  result::Result<netaddr::TrustList> trusted = netaddr::ParseTrustList(parts.front());
  std::vector<std::string_view> fields(parts.begin() + 1, parts.end());
  if (!trusted) trusted = *netaddr::ParseTrustList("127.0.0.1,10.0.0.0/8,::1");
  const netaddr::Address peer = *netaddr::Address::Parse("127.0.0.1");

  const netaddr::Address client = netaddr::ForwardedClient(peer, fields, *trusted);
  const std::string text = client.String();
  result::Result<netaddr::Address> again = netaddr::Address::Parse(text);
  Require(again.has_value() && *again == client, "the client's text parses back to it", text);
  if (!(client == peer) && client.is_v4()) {
    // An IPv4 address has one spelling, which the header must hold (IPv6 ones have many).
    bool sent = false;
    for (const std::string_view field : fields)
      sent = sent || field.find(text) != std::string_view::npos;
    Require(sent, "a client other than the peer comes from the header", text);
  }

  // What a client sends can only stand left of what the last proxy appends: an untrusted
  // address appended last is the client, whatever came before.
  const std::string outsider = "203.0.113.77";
  if (!trusted->Contains(*netaddr::Address::Parse(outsider))) {
    std::vector<std::string_view> appended = fields;
    appended.push_back(outsider);
    Require(netaddr::ForwardedClient(peer, appended, *trusted).String() == outsider,
            "the hop the last proxy appended wins over what the client sent");
  }

  const std::optional<std::string_view> proto = netaddr::LastForwardedProto(fields);
  if (proto) {
    Require(!proto->empty() && proto->find(',') == std::string_view::npos,
            "the scheme is one non-empty element", *proto);
    Require(proto->front() != ' ' && proto->back() != ' ' && proto->front() != '\t' &&
                proto->back() != '\t',
            "the scheme is trimmed", *proto);
  }
  return 0;
}
