/*
 * Decodes one UTF-8 sequence from the front of a byte string and counts code points. The decoder
 * takes the length and the second-byte bounds from the lead byte, then gathers six bits from each
 * continuation byte; the counter works separately and validates nothing.
 */
#include "pkg/textio/utf8.h"

#include <algorithm>

namespace pixvale::textio {

std::optional<Utf8Sequence> DecodeUtf8(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Utf8Sequence{lead, 1};
  std::size_t length = 0;
  // The bounds of the second byte exclude overlong forms, surrogates and code points above
  // U+10FFFF (RFC 3629, table 3-7 of the Unicode standard).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  // Must precede the reads of byte(1) and beyond, which are not bounds-checked.
  if (text.size() < length) return std::nullopt;
  if (byte(1) < low || byte(1) > high) return std::nullopt;
  // The mask keeps the lead's payload bits. For E2 82 AC it is 0x7F >> 3 = 0x0F, and the value
  // grows 0x2, 0x82, 0x20AC.
  char32_t code_point = lead & (0x7Fu >> length);
  code_point = (code_point << 6) | (byte(1) & 0x3Fu);
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return std::nullopt;
    code_point = (code_point << 6) | (byte(i) & 0x3Fu);
  }
  return Utf8Sequence{code_point, length};
}

std::size_t CountCodePoints(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
  }));
}

}  // namespace pixvale::textio
