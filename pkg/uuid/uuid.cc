/*
 * Makes, parses and prints 16-byte identifiers. Parse picks a form by text length, removes what
 * surrounds the digits and passes the rest to ParseDigits, which relies on that length for its
 * unchecked indexing. String puts hyphens before the same byte indexes at which ParseDigits
 * expects them, so its output parses back to an equal value. NewRandom fills the bytes from the
 * kernel and then fixes six of the bits.
 */
#include "pkg/uuid/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

namespace pixvale::uuid {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::optional<std::uint8_t> HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Reads 32 hex digits, skipping hyphens only at the positions the hyphenated form has them.
result::Result<UUID> ParseDigits(std::string_view text, bool hyphenated) {
  // The caller must pass exactly 36 characters when hyphenated and 32 otherwise; no index is
  // checked below.
  UUID id;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    // The index counts bytes, not characters: the hyphens before bytes 4, 6, 8 and 10 stand at
    // text positions 8, 13, 18 and 23.
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[pos] != '-')
        return result::Error{result::Errc::kInvalidArgument, "uuid: invalid format"};
      ++pos;
    }
    std::optional<std::uint8_t> high = HexValue(text[pos]);
    std::optional<std::uint8_t> low = HexValue(text[pos + 1]);
    if (!high || !low)
      return result::Error{result::Errc::kInvalidArgument, "uuid: invalid hex digit"};
    id.bytes[i] = static_cast<std::uint8_t>((*high << 4) | *low);
    pos += 2;
  }
  return id;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool UUID::IsNil() const {
  for (std::uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

std::string UUID::String() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHexDigits[bytes[i] >> 4]);
    out.push_back(kHexDigits[bytes[i] & 0x0f]);
  }
  return out;
}

result::Result<UUID> NewRandom() {
  UUID id;
  std::size_t filled = 0;
  // getrandom may return fewer bytes or be interrupted; a handful of attempts is plenty for 16.
  for (int attempt = 0; attempt < 16 && filled < id.bytes.size(); ++attempt) {
    ssize_t n = getrandom(id.bytes.data() + filled, id.bytes.size() - filled, 0);
    if (n < 0) {
      // An interrupted call leaves filled unchanged but still uses up one of the 16 attempts.
      if (errno == EINTR) continue;
      return result::Error{result::Errc::kInternal,
                           std::string("uuid: random source failed: ") + std::strerror(errno)};
    }
    filled += static_cast<std::size_t>(n);
  }
  if (filled < id.bytes.size()) {
    return result::Error{result::Errc::kInternal, "uuid: random source returned too few bytes"};
  }
  // The high nibble of byte 6 holds the version and the top two bits of byte 8 the variant: 0xFF
  // becomes 0x4F in the first and 0xBF in the second.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

result::Result<UUID> Parse(std::string_view text) {
  switch (text.size()) {
    case 32:
      return ParseDigits(text, false);
    case 36:
      return ParseDigits(text, true);
    // The first and last characters are dropped unread, so they need not be braces or even match.
    case 38:
      return ParseDigits(text.substr(1, 36), true);
    case 45:
      if (!EqualsIgnoringCase(text.substr(0, 9), "urn:uuid:")) break;
      return ParseDigits(text.substr(9), true);
    default:
      break;
  }
  return result::Error{result::Errc::kInvalidArgument, "uuid: invalid length or prefix"};
}

}  // namespace pixvale::uuid
