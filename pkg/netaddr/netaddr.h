#pragma once

// IP addresses and address blocks as text: parsing, the canonical text, membership. IPv4 and
// IPv6 alike; an IPv4-mapped IPv6 address is the IPv4 address it maps.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/result/result.h"

namespace pixvale::netaddr {

class Address {
 public:
  // "192.0.2.1" or "2001:db8::1" (no brackets, no zone); kInvalidArgument otherwise.
  static result::Result<Address> Parse(std::string_view text);

  bool is_v4() const { return v4_; }
  // The canonical text: dotted quad, or RFC 5952's compressed lower-case form.
  std::string String() const;
  // The address itself for IPv4, its /64 ("2001:db8:1:2::/64") for IPv6: one household or
  // host, whichever address of its prefix it takes.
  std::string Group() const;

  bool operator==(const Address&) const = default;

 private:
  friend class Block;
  // IPv4 as ::ffff:a.b.c.d, so that blocks compare one form.
  std::array<std::uint8_t, 16> bytes_{};
  bool v4_ = false;
};

// An address and a prefix length: "10.0.0.0/8", "fd00::/8", or one address ("::1").
class Block {
 public:
  // Host bits below the prefix are ignored ("10.1.2.3/8" is 10.0.0.0/8); kInvalidArgument for
  // anything but an address, optionally "/" and a prefix length of its family.
  static result::Result<Block> Parse(std::string_view text);

  // Only addresses of the block's own family.
  bool Contains(const Address& address) const;

 private:
  Address base_;
  int bits_ = 0;  // over the 128-bit form
};

// The peers a server believes: address blocks, and whether a peer on a Unix socket is one.
struct TrustList {
  std::vector<Block> blocks;
  bool unix_socket = false;

  bool Contains(const Address& address) const;
  bool empty() const { return blocks.empty() && !unix_socket; }
};

// A comma-separated list of addresses, blocks and the word "unix", blanks around entries
// ignored; the empty text is the empty list. kInvalidArgument naming the first entry that is
// none of these (an empty one included).
result::Result<TrustList> ParseTrustList(std::string_view text);

}  // namespace pixvale::netaddr
