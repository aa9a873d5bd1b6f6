#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pixvale::api {

// Length of the well-formed UTF-8 sequence that starts at text[pos], or 0 when the bytes there
// are no such sequence (stray continuation, truncation, overlong form, surrogate, > U+10FFFF).
std::size_t UTF8SequenceLength(std::string_view text, std::size_t pos);

// The text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string ToValidUTF8(std::string_view text);

}  // namespace pixvale::api
