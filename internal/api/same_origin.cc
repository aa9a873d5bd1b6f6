/*
 * Decides whether a request's Origin header may pass, and recognises JSON bodies by their content
 * type. ParseOrigin takes off the scheme and gives the rest to ParseAuthority, which ParseHost
 * uses as it is, so an origin and a Host header go through the same host and port checks. Parsing
 * lower-cases names and normalises port numbers, which lets OriginAllowed compare with plain
 * string equality. It tries the request's own host first and then the configured list; an origin
 * that does not parse is refused before either.
 */
#include "internal/api/same_origin.h"

#include <cstddef>

namespace pixvale::api {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }

// The characters of a registered name (RFC 3986) that a browser may send in an origin.
bool IsNameChar(char c) {
  if (IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'z')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
      return true;
    default:
      return false;
  }
}

bool ValidHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // The shortest bracketed address is "[::]", four characters.
    if (host.size() < 4 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!IsHex(c) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : host) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

std::optional<std::string> ValidPort(std::string_view port) {
  // At most five digits keeps the value within 99999, so it cannot overflow before the range check
  // below.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  // Printing the number drops leading zeros: "0443" becomes "443" and then compares equal to it.
  return std::to_string(value);
}

// "host[:port]", the host possibly a bracketed IPv6 literal.
std::optional<Authority> ParseAuthority(std::string_view text) {
  std::size_t colon = std::string_view::npos;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      colon = close + 1;
    }
  } else {
    // The first colon ends the host, so a bare "::1" has an empty host and is refused; IPv6 needs
    // its brackets.
    colon = text.find(':');
  }
  Authority authority;
  std::string_view host = text.substr(0, colon);
  if (!ValidHost(host)) return std::nullopt;
  authority.host = Lowered(host);
  if (colon != std::string_view::npos) {
    // A colon with nothing after it fails here, so an empty port in the result means that none was
    // written.
    std::optional<std::string> port = ValidPort(text.substr(colon + 1));
    if (!port) return std::nullopt;
    authority.port = *port;
  }
  return authority;
}

std::string_view DefaultPort(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

std::string EffectivePort(const Authority& origin) {
  return origin.port.empty() ? std::string(DefaultPort(origin.scheme)) : origin.port;
}

bool SameOrigin(const Authority& a, const Authority& b) {
  return a.scheme == b.scheme && a.host == b.host && EffectivePort(a) == EffectivePort(b);
}

}  // namespace

std::optional<Authority> ParseOrigin(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  std::string scheme = Lowered(text.substr(0, separator));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::optional<Authority> authority = ParseAuthority(text.substr(separator + 3));
  if (!authority) return std::nullopt;
  authority->scheme = std::move(scheme);
  return authority;
}

std::optional<Authority> ParseHost(std::string_view text) { return ParseAuthority(text); }

bool OriginAllowed(std::string_view origin, std::string_view host,
                   const std::vector<std::string>& allowed) {
  const std::optional<Authority> from = ParseOrigin(origin);
  if (!from) return false;
  // A missing or malformed Host does not refuse by itself; the allowed list below can still match.
  if (const std::optional<Authority> to = ParseHost(host); to && to->host == from->host) {
    // Behind a proxy the scheme the browser used is unknown here; a Host without a port was
    // reached on its scheme's default one.
    if (to->port.empty() ? from->port.empty() || from->port == DefaultPort(from->scheme)
                         : to->port == EffectivePort(*from)) {
      return true;
    }
  }
  for (const std::string& entry : allowed) {
    // An entry that does not parse, such as one without a scheme, is skipped and matches nothing.
    const std::optional<Authority> listed = ParseOrigin(entry);
    if (listed && SameOrigin(*listed, *from)) return true;
  }
  return false;
}

bool IsJSONContentType(std::string_view value) {
  // Without a semicolon find gives npos, and substr then takes the whole value.
  std::string_view type = value.substr(0, value.find(';'));
  const std::size_t first = type.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  // For " Application/JSON " the first kept index is 1 and the last is 16, which gives a length of
  // 16.
  type = type.substr(first, type.find_last_not_of(" \t") - first + 1);
  return Lowered(type) == "application/json";
}

}  // namespace pixvale::api
