#include "internal/api/utf8.h"

#include <cstdint>

namespace pixvale::api {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::uint8_t ByteAt(std::string_view text, std::size_t pos) {
  return static_cast<std::uint8_t>(text[pos]);
}

bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0U) == 0x80U; }

}  // namespace

std::size_t UTF8SequenceLength(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const std::uint8_t lead = ByteAt(text, pos);
  if (lead < 0x80U) return 1;

  std::size_t length = 0;
  // The bounds of the second byte exclude overlong forms, surrogates and code points above
  // U+10FFFF (RFC 3629, table 3-7 of the Unicode standard).
  std::uint8_t low = 0x80U;
  std::uint8_t high = 0xBFU;
  if (lead >= 0xC2U && lead <= 0xDFU) {
    length = 2;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    length = 3;
    if (lead == 0xE0U) low = 0xA0U;
    if (lead == 0xEDU) high = 0x9FU;
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    length = 4;
    if (lead == 0xF0U) low = 0x90U;
    if (lead == 0xF4U) high = 0x8FU;
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  const std::uint8_t second = ByteAt(text, pos + 1);
  if (second < low || second > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(ByteAt(text, pos + i))) return 0;
  }
  return length;
}

std::string ToValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = UTF8SequenceLength(text, pos);
    if (length == 0) {
      out.append(kReplacement);
      ++pos;
      continue;
    }
    out.append(text.substr(pos, length));
    pos += length;
  }
  return out;
}

}  // namespace pixvale::api
