/*
 * Parses address blocks and trust lists and tests membership. Block::Parse turns the prefix into a
 * count over the 128-bit form and clears the host bits of the base, and Block::Contains depends on
 * both. ParseTrustList handles one entry at a time and stops at the first bad one.
 */
#include <string>
#include <string_view>

#include "pkg/netaddr/internal/blanks.h"
#include "pkg/netaddr/netaddr.h"

namespace pixvale::netaddr {

namespace {

result::Error NotABlock(std::string_view text) {
  return {result::Errc::kInvalidArgument,
          "not an IP address or block: \"" + std::string(text) + "\""};
}

}  // namespace

result::Result<Block> Block::Parse(std::string_view text) {
  const std::size_t slash = text.find('/');
  result::Result<Address> address = Address::Parse(text.substr(0, slash));
  if (!address) return NotABlock(text);
  const int family_bits = address->is_v4() ? 32 : 128;
  int bits = family_bits;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    // Three digits reach 999 at most, so the sum below cannot overflow.
    if (digits.empty() || digits.size() > 3) return NotABlock(text);
    bits = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return NotABlock(text);
      bits = bits * 10 + (c - '0');
    }
    if (bits > family_bits) return NotABlock(text);
  }
  Block block;
  block.base_ = *address;
  block.bits_ = address->is_v4() ? bits + 96 : bits;
  for (int i = block.bits_; i < 128; ++i) {
    block.base_.bytes_[static_cast<std::size_t>(i / 8)] &=
        static_cast<std::uint8_t>(~(0x80U >> static_cast<unsigned>(i % 8)));
  }
  return block;
}

bool Block::Contains(const Address& address) const {
  if (address.v4_ != base_.v4_) return false;
  const auto whole = static_cast<std::size_t>(bits_ / 8);
  for (std::size_t i = 0; i < whole; ++i) {
    if (address.bytes_[i] != base_.bytes_[i]) return false;
  }
  const int rest = bits_ % 8;
  // Also keeps a 128-bit prefix from reading byte 16, past the end.
  if (rest == 0) return true;
  // With rest 1, 0xFF00 >> 1 is 0x7F80, cut to 0x80. The base's host bits are already zero, so
  // only the address needs the mask.
  const auto mask = static_cast<std::uint8_t>(0xFF00U >> static_cast<unsigned>(rest));
  return (address.bytes_[whole] & mask) == base_.bytes_[whole];
}

bool TrustList::Contains(const Address& address) const {
  for (const Block& block : blocks) {
    if (block.Contains(address)) return true;
  }
  return false;
}

result::Result<TrustList> ParseTrustList(std::string_view text) {
  TrustList list;
  if (internal::TrimBlanks(text).empty()) return list;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = internal::TrimBlanks(text.substr(0, comma));
    if (entry == "unix") {
      list.unix_socket = true;
    } else {
      result::Result<Block> block = Block::Parse(entry);
      if (!block) return block.error();
      list.blocks.push_back(*block);
    }
    if (comma == std::string_view::npos) return list;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace pixvale::netaddr
