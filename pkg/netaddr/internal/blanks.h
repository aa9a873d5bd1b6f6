#pragma once

#include <string_view>

namespace pixvale::netaddr::internal {

// `text` without the spaces and tabs around it (a header's optional white space, a list's
// blanks).
inline std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace pixvale::netaddr::internal
