/*
 * Measures and repairs UTF-8: ToValidUTF8 walks the text by the lengths UTF8SequenceLength
 * reports, where 0 marks a bad byte.
 */
#include "internal/api/utf8.h"

#include <optional>

#include "pkg/textio/utf8.h"

namespace pixvale::api {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::size_t UTF8SequenceLength(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const std::optional<textio::Utf8Sequence> sequence = textio::DecodeUtf8(text.substr(pos));
  return sequence ? sequence->length : 0;
}

std::string ToValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = UTF8SequenceLength(text, pos);
    if (length == 0) {
      out.append(kReplacement);
      // Skipping a single byte keeps a valid character right after it; the truncated "\xE2\x82"
      // becomes two replacements.
      ++pos;
      continue;
    }
    out.append(text.substr(pos, length));
    pos += length;
  }
  return out;
}

}  // namespace pixvale::api
