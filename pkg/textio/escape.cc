/*
 * Makes arbitrary bytes fit for log lines and terminals by reading them as UTF-8 from the front
 * and choosing, per code point, between copying its bytes and writing an escape. A failed decode
 * uses up one byte, so the loops move forward on invalid input too. One shared routine decides
 * about control characters before any other rule applies. Terminal text is cut at bidirectional
 * controls, and the stretches between them go through the general escaper.
 */
#include "pkg/textio/escape.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <optional>

#include "pkg/textio/utf8.h"

namespace pixvale::textio {
namespace {

// The handle is made once, on first use, and kept for the life of the process; it is null where
// the system has no C.UTF-8.
locale_t Utf8Locale() {
  static const locale_t locale =
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Printable as a log line should show it: letters, marks, numbers, punctuation and symbols.
// The C library's table knows which characters are assigned, but also counts spaces other
// than U+0020, format characters and private use as printable; those are listed here.
bool IsPrintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c < 0x7F) return true;
  // The mask catches the last two code points of each plane: 0x1FFFE and 0x1FFFF both give 0xFFFE.
  const bool hidden = c == 0xA0 || c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C ||
                      c == 0x6DD || c == 0x70F || c == 0x890 || c == 0x891 || c == 0x8E2 ||
                      c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200F) ||
                      (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 ||
                      (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xFDD0 && c <= 0xFDEF) || c == 0xFEFF ||
                      (c >= 0xFFF9 && c <= 0xFFFB) || (c & 0xFFFE) == 0xFFFE || c == 0x110BD ||
                      c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) ||
                      (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
                      (c >= 0xE0000 && c <= 0xE007F) || c >= 0xF0000;
  if (hidden) return false;
  locale_t locale = Utf8Locale();
  // Without the locale, unassigned code points cannot be told from assigned ones, so whatever
  // passed the list above counts as printable.
  if (locale == static_cast<locale_t>(nullptr)) return true;
  return iswprint_l(static_cast<wint_t>(c), locale) != 0;
}

}  // namespace

// Takes four bits at a time from the top: 0x9B with 4 digits shifts by 12, 8, 4 and 0 and gives
// 009b. `digits` must not exceed 8, since a shift of 32 is undefined.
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
    // A refused code point has left `out` untouched, so its bytes can still be copied.
    if (!decoded || !AppendControlEscape(out, decoded->code_point)) {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

void AppendEscaped(std::string& out, std::string_view text, Escaping escaping) {
  while (!text.empty()) {
    std::optional<Utf8Sequence> decoded = DecodeUtf8(text);
    if (!decoded) {
      // Only the first byte goes: a truncated E2 82 before "!" becomes \xe2, then \x82, and the
      // "!" survives.
      AppendHexEscape(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = decoded->code_point;
    const std::string_view bytes = text.substr(0, decoded->length);
    text.remove_prefix(decoded->length);
    if (AppendControlEscape(out, c)) continue;
    if (c == U'"' || c == U'\\') {
      if (escaping == Escaping::kQuoted) out.push_back('\\');
      out.append(bytes);
      continue;
    }
    // Controls are escaped above; a terminal is driven by nothing else.
    if (escaping == Escaping::kQuoted && !IsPrintable(c)) {
      // Four digits reach U+FFFF; U+F0000 needs the long form, \U000f0000.
      if (c < 0x10000) {
        AppendHexEscape(out, "\\u", c, 4);
      } else {
        AppendHexEscape(out, "\\U", c, 8);
      }
    } else {
      out.append(bytes);
    }
  }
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
  std::size_t plain = 0;  // start of the text not yet written
  for (std::size_t at = 0; at < text.size();) {
    const std::optional<Utf8Sequence> decoded = DecodeUtf8(text.substr(at));
    const std::size_t length = decoded ? decoded->length : 1;
    if (decoded && IsBidiControl(decoded->code_point)) {
      AppendEscaped(out, text.substr(plain, at - plain), Escaping::kTerminal);
      AppendHexEscape(out, "\\u", decoded->code_point, 4);
      plain = at + length;
    }
    at += length;
  }
  // Writes what follows the last cut, or the whole text if there was none; `plain` may equal the
  // size, which gives an empty stretch.
  AppendEscaped(out, text.substr(plain), Escaping::kTerminal);
  return out;
}

}  // namespace pixvale::textio
