#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pixvale::tests {

// Replaces a trace entry's local date and time by "<stamp>" and each elapsed figure
// "[12.345ms]" by "[<ms>]", so that an entry compares exactly; text that does not have those
// forms at those places is left as it is, and so fails the comparison.
inline std::string NormaliseTrace(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  std::size_t pos = 0;
  constexpr std::string_view kStamp = "dddd/dd/dd dd:dd:dd";
  while (pos < text.size()) {
    if (text.substr(pos, 2) == "\r\n" && pos + 2 + kStamp.size() <= text.size()) {
      bool stamp = true;
      for (std::size_t i = 0; i < kStamp.size(); ++i) {
        const char c = text[pos + 2 + i];
        stamp = stamp && (kStamp[i] == 'd' ? digit(c) : c == kStamp[i]);
      }
      if (stamp) {
        out += "\r\n<stamp>";
        pos += 2 + kStamp.size();
        continue;
      }
    }
    if (text[pos] == '[' && pos + 1 < text.size() && digit(text[pos + 1])) {
      std::size_t end = pos + 1;
      while (end < text.size() && digit(text[end])) ++end;
      if (end + 4 < text.size() && text[end] == '.' && digit(text[end + 1]) &&
          digit(text[end + 2]) && digit(text[end + 3]) && text.substr(end + 4, 3) == "ms]") {
        out += "[<ms>]";
        pos = end + 7;
        continue;
      }
    }
    out += text[pos++];
  }
  return out;
}

}  // namespace pixvale::tests
