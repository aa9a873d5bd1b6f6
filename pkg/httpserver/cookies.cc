/*
 * Finds one cookie by walking the Cookie headers in order, cutting each at semicolons and
 * returning the first pair whose name matches and whose value passes the octet check. Parsing
 * works on views into the request and copies nothing. A pair that fails a check is passed over and
 * the search goes on, so a malformed cookie does not hide a good one sent later.
 */
#include "pkg/httpserver/cookies.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "pkg/httpserver/ascii.h"
#include "pkg/textio/ascii.h"

namespace pixvale::httpserver {
namespace {

using ascii::IsToken;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// cookie-octet: visible ASCII except double quote, comma, semicolon and backslash. A token
// cookie is a few hundred of them on every gated request, so sixteen bytes are checked at a
// time, in the compiler's vector types (plain code where the machine has no vectors).
bool IsCookieOctet(unsigned char b) {
  return b > 0x20 && b < 0x7F && b != '"' && b != ',' && b != ';' && b != '\\';
}

using Bytes = unsigned char __attribute__((vector_size(16)));

// Whole blocks go through the vector test and the rest through IsCookieOctet, so both must accept
// the same set. A 20-byte value takes one block and four single bytes.
bool AllCookieOctets(std::string_view text) {
  std::size_t i = 0;
  for (; i + sizeof(Bytes) <= text.size(); i += sizeof(Bytes)) {
    Bytes bytes;
    std::memcpy(&bytes, text.data() + i, sizeof bytes);
    // A lane that matches becomes all ones. The lanes are unsigned, so bytes from 0x80 up are
    // caught by the 0x7E bound.
    const auto refused = (bytes < 0x21) | (bytes > 0x7E) | (bytes == '"') | (bytes == ',') |
                         (bytes == ';') | (bytes == '\\');
    std::uint64_t halves[2];
    std::memcpy(halves, &refused, sizeof halves);
    if ((halves[0] | halves[1]) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (!IsCookieOctet(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::optional<std::string_view> CookieValue(std::string_view raw) {
  // Quotes come off only as a pair; a lone one stays and fails the octet check.
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
  }
  if (!AllCookieOctets(raw)) return std::nullopt;
  return raw;
}

}  // namespace

std::optional<std::string_view> Cookie(const Request& request, std::string_view name) {
  for (const Field& field : request.fields()) {
    if (!textio::EqualsIgnoreCase(field.name, "Cookie")) continue;
    std::string_view line = field.value;
    while (!line.empty()) {
      std::size_t semi = line.find(';');
      std::string_view pair = Trim(line.substr(0, semi));
      // Step past this pair before any continue below, or a skipped pair would be read again
      // forever.
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      if (pair.empty()) continue;
      std::size_t eq = pair.find('=');
      std::string_view pair_name = Trim(pair.substr(0, eq));
      std::string_view raw_value =
          eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      if (!IsToken(pair_name) || pair_name != name) continue;
      std::optional<std::string_view> value = CookieValue(raw_value);
      if (!value) continue;
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace pixvale::httpserver
