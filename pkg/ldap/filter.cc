#include "pkg/ldap/filter.h"

namespace pixvale::ldap {

std::string EscapeFilterValue(std::string_view value) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool special = c == '*' || c == '(' || c == ')' || c == '\\';
    if (!special && byte >= 0x20 && byte < 0x7f) {
      escaped += c;
      continue;
    }
    escaped += '\\';
    escaped += kHex[byte >> 4];
    escaped += kHex[byte & 0x0f];
  }
  return escaped;
}

std::string ExpandFilter(std::string_view pattern, std::string_view placeholder,
                         std::string_view value) {
  if (placeholder.empty()) return std::string(pattern);
  const std::string escaped = EscapeFilterValue(value);
  std::string filter;
  std::size_t from = 0;
  for (std::size_t at = pattern.find(placeholder); at != std::string_view::npos;
       at = pattern.find(placeholder, from)) {
    filter.append(pattern.substr(from, at - from)).append(escaped);
    from = at + placeholder.size();
  }
  filter.append(pattern.substr(from));
  return filter;
}

}  // namespace pixvale::ldap
