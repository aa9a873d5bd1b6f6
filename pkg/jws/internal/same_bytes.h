#pragma once

// Whether two byte strings are equal, in a time that depends on their lengths only.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pixvale::jws::detail {

// Eight bytes at a time, where CRYPTO_memcmp's byte loop costs a few hundred instructions for a
// key or a token on every request.
inline bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::uint64_t differ = 0;
  std::size_t i = 0;
  for (; i + sizeof differ <= a.size(); i += sizeof differ) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + i, sizeof x);
    std::memcpy(&y, b.data() + i, sizeof y);
    differ |= x ^ y;
  }
  for (; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace pixvale::jws::detail
