#include "pkg/textio/escape.h"

#include <cstdint>
#include <optional>

#include "pkg/textio/utf8.h"

namespace pixvale::textio {
void AppendHexEscape(std::string& out, std::string_view prefix, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.append(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kDigits[(value >> shift) & 0xFu]);
  }
}

bool AppendControlEscape(std::string& out, char32_t c) {
  switch (c) {
    case U'\a':
      out.append("\\a");
      return true;
    case U'\b':
      out.append("\\b");
      return true;
    case U'\f':
      out.append("\\f");
      return true;
    case U'\n':
      out.append("\\n");
      return true;
    case U'\r':
      out.append("\\r");
      return true;
    case U'\t':
      out.append("\\t");
      return true;
    case U'\v':
      out.append("\\v");
      return true;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    AppendHexEscape(out, "\\x", c, 2);
    return true;
  }
  if (c >= 0x80 && c <= 0x9F) {
    AppendHexEscape(out, "\\u", c, 4);
    return true;
  }
  return false;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::optional<Utf8Sequence> decoded = DecodeUtf8(text);
    const std::size_t length = decoded ? decoded->length : 1;
    if (!decoded || !AppendControlEscape(out, decoded->code_point)) {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

namespace {

// U+061C, U+200E-U+200F, U+202A-U+202E, U+2066-U+2069: a name made of them can show an
// operator another name than the one stored.
bool IsBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::optional<Utf8Sequence> decoded = DecodeUtf8(text);
    if (!decoded) {
      AppendHexEscape(out, "\\x", static_cast<unsigned char>(text.front()), 2);
      text.remove_prefix(1);
      continue;
    }
    if (IsBidiControl(decoded->code_point)) {
      AppendHexEscape(out, "\\u", decoded->code_point, 4);
    } else if (!AppendControlEscape(out, decoded->code_point)) {
      out.append(text.substr(0, decoded->length));
    }
    text.remove_prefix(decoded->length);
  }
  return out;
}

}  // namespace pixvale::textio
