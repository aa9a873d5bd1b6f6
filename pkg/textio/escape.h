#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pixvale::textio {

// Appends `prefix` and the lowest `digits` hexadecimal digits of `value`, in lower case.
void AppendHexEscape(std::string& out, std::string_view prefix, std::uint32_t value, int digits);

// Appends the escape by which the log's quoted values write a control character (U+0000 to
// U+001F, U+007F, U+0080 to U+009F): "\a", "\b", "\t", "\n", "\v", "\f", "\r" for those seven,
// "\xhh" for the others below U+0080, "\u00hh" above. False, with nothing appended, for any
// other code point.
bool AppendControlEscape(std::string& out, char32_t c);

// `text` with every control character escaped so; every other byte, invalid UTF-8 included,
// as it is.
std::string EscapeControls(std::string_view text);

enum class Escaping {
  kQuoted,    // inside double quotes: quotes, backslashes and everything non-printable
  kTerminal,  // bare text on a terminal: only what could drive the terminal
};

// Appends `text` as the log writes it: invalid UTF-8 bytes as "\xhh", control characters as
// AppendControlEscape does; with kQuoted also a backslash before '"' and '\\', and "\uhhhh" or
// "\Uhhhhhhhh" for every other character that does not print (spaces other than U+0020, format
// characters, private use, unassigned code points).
void AppendEscaped(std::string& out, std::string_view text, Escaping escaping);

// `text` fit for a terminal: as AppendEscaped() with kTerminal writes it, and, the
// characters that reorder or hide the text around them (bidirectional embeddings, overrides,
// isolates and marks) as "\uhhhh", bytes that are no UTF-8 as "\xhh". Text of none of these
// stays as it is.
std::string EscapeForTerminal(std::string_view text);

}  // namespace pixvale::textio
