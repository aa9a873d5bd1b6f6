#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace pixvale::textio {

struct Utf8Sequence {
  char32_t code_point;
  std::size_t length;  // bytes, 1 to 4
};

// The well-formed UTF-8 sequence at the start of `text`, or nullopt when the bytes there are
// no such sequence (empty text, stray continuation, truncation, overlong form, surrogate,
// a value above U+10FFFF).
std::optional<Utf8Sequence> DecodeUtf8(std::string_view text);

// The number of bytes that are not UTF-8 continuation bytes: the code points of valid text.
std::size_t CountCodePoints(std::string_view text);

}  // namespace pixvale::textio
