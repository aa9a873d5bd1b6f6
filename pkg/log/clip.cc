#include "pkg/log/clip.h"

namespace pixvale::log {

std::string Clip(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t keep = limit;
  // Back up over continuation bytes (at most three) to the start of the sequence they belong to.
  for (int i = 0; i < 3 && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80;
       ++i) {
    --keep;
  }
  std::string out(text.substr(0, keep));
  out += "...[cut, " + std::to_string(text.size()) + " bytes in all]";
  return out;
}

}  // namespace pixvale::log
