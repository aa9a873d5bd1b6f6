/*
 * Turns text into a 16-byte address and back. Parse tries IPv4 first and then IPv6, and stores
 * both in one 128-bit form, with v4_ recording which of the two it is. String and Group read that
 * flag to choose the written form, so it must agree with the bytes.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <string_view>

#include "pkg/netaddr/netaddr.h"

namespace pixvale::netaddr {

namespace {

constexpr std::array<std::uint8_t, 12> kV4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

result::Error NotAnAddress(std::string_view text) {
  return {result::Errc::kInvalidArgument, "not an IP address: \"" + std::string(text) + "\""};
}

}  // namespace

result::Result<Address> Address::Parse(std::string_view text) {
  // inet_pton wants a terminated string and stops at nothing else, so no embedded NUL or
  // over-long text gets through.
  if (text.empty() || text.size() > INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) {
    return NotAnAddress(text);
  }
  const std::string terminated(text);
  Address address;
  in_addr v4{};
  if (::inet_pton(AF_INET, terminated.c_str(), &v4) == 1) {
    std::memcpy(address.bytes_.data(), kV4MappedPrefix.data(), kV4MappedPrefix.size());
    std::memcpy(address.bytes_.data() + 12, &v4, 4);
    address.v4_ = true;
    return address;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, terminated.c_str(), &v6) != 1) return NotAnAddress(text);
  std::memcpy(address.bytes_.data(), &v6, 16);
  address.v4_ = std::memcmp(address.bytes_.data(), kV4MappedPrefix.data(), 12) == 0;
  return address;
}

std::string Address::String() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (v4_) {
    ::inet_ntop(AF_INET, bytes_.data() + 12, text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, bytes_.data(), text, sizeof text);
  }
  return text;
}

std::string Address::Group() const {
  if (v4_) return String();
  Address prefix = *this;
  // Clears the lower 64 bits, so 2001:db8:1:2:3:4:5:6 gives 2001:db8:1:2::/64.
  std::memset(prefix.bytes_.data() + 8, 0, 8);
  return prefix.String() + "/64";
}

}  // namespace pixvale::netaddr
