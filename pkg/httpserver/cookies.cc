#include "pkg/httpserver/cookies.h"

#include <array>
#include <cstddef>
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

// cookie-octet: visible ASCII except double quote, comma, semicolon and backslash. Looked up
// per byte: a token cookie is a few hundred of them on every gated request.
constexpr std::array<bool, 256> kCookieOctets = [] {
  std::array<bool, 256> table{};
  for (int b = 0x21; b < 0x7F; ++b) table[static_cast<std::size_t>(b)] = true;
  table['"'] = table[','] = table[';'] = table['\\'] = false;
  return table;
}();

bool IsCookieOctet(char c) { return kCookieOctets[static_cast<unsigned char>(c)]; }

std::optional<std::string_view> CookieValue(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
  }
  for (char c : raw) {
    if (!IsCookieOctet(c)) return std::nullopt;
  }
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
