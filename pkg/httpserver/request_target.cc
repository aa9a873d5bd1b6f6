/*
 * Turns a raw request target into a decoded path and an untouched query, and encodes a decoded
 * path for use in a URL again. ParseTarget picks the form, cuts at the first "?" and only then
 * decodes, so an escaped "%3F" stays part of the path. EscapePath is no exact inverse: "/a%2Fb"
 * decodes to "/a/b", which is encoded as "/a/b".
 */
#include "pkg/httpserver/request_target.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace pixvale::httpserver {
namespace {

// Returns -1 for a character that is no hex digit, which callers must check before using the
// value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a URI scheme followed by "://" at the start of `target`, or 0.
std::size_t SchemeAndSlashes(std::string_view target) {
  if (target.empty() || !IsAlpha(target[0])) return 0;
  std::size_t i = 1;
  while (i < target.size() && (IsAlpha(target[i]) || (target[i] >= '0' && target[i] <= '9') ||
                               target[i] == '+' || target[i] == '-' || target[i] == '.')) {
    ++i;
  }
  if (target.substr(i, 3) != "://") return 0;
  return i + 3;
}

result::Error Invalid(std::string_view what) {
  return {result::Errc::kInvalidArgument, std::string(what)};
}

// Characters a path carries raw: RFC 3986 unreserved, sub-delims, ":", "@" and "/".
bool PathSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
      return true;
    default:
      return false;
  }
}

}  // namespace

result::Result<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The runs between escapes are copied whole: most paths have none.
  std::size_t i = 0;
  for (;;) {
    const std::size_t escape = text.find('%', i);
    // After the last escape, `escape` is npos and substr clamps the count to the rest of the text.
    out.append(text.substr(i, escape - i));
    if (escape == std::string_view::npos) return out;
    // The "%" and both digits must be there: "%4" leaves 2 characters and fails.
    if (text.size() - escape < 3) return Invalid("invalid escape");
    const int hi = HexValue(text[escape + 1]);
    const int lo = HexValue(text[escape + 2]);
    if (hi < 0 || lo < 0) return Invalid("invalid escape");
    // The scan resumes behind the escape, so output is never decoded twice: "%2541" gives "%41".
    out += static_cast<char>(hi * 16 + lo);
    i = escape + 3;
  }
}

result::Result<Target> ParseTarget(std::string_view method, std::string_view target) {
  std::string_view rest;
  if (!target.empty() && target[0] == '/') {
    rest = target;
  } else if (target == "*") {
    return Target{"*", ""};
  } else if (std::size_t skip = SchemeAndSlashes(target); skip != 0) {
    std::size_t path_start = target.find_first_of("/?", skip);
    rest = path_start == std::string_view::npos ? std::string_view() : target.substr(path_start);
  } else if (method == "CONNECT" && !target.empty()) {
    // The authority is not kept; path and query both stay empty.
    return Target{};
  } else {
    return Invalid("invalid request target");
  }
  Target parsed;
  std::string_view raw_path = rest;
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    raw_path = rest.substr(0, q);
    parsed.query = std::string(rest.substr(q + 1));
  }
  result::Result<std::string> path = PercentDecode(raw_path);
  if (!path) return std::move(path).error();
  parsed.path = std::move(*path);
  return parsed;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // A plain char may be negative for bytes from 0x80 up, and the shift below would then index
    // outside kHex. As unsigned, 0xC3 gives "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (PathSafe(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace pixvale::httpserver
