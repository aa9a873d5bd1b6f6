#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pixvale::log {

// Bytes of a text from outside (a name, a header) that a log line keeps: well above any real
// name or address, far below what one request could make the log write.
inline constexpr std::size_t kClipLimit = 1024;

// `text` as it is when it has at most `limit` bytes; otherwise its first `limit` bytes (fewer
// when that would split a UTF-8 sequence) and "...[cut, N bytes in all]".
std::string Clip(std::string_view text, std::size_t limit = kClipLimit);

}  // namespace pixvale::log
