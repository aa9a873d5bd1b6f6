#pragma once

#include <cstddef>

namespace pixvale::httpserver {

// The largest request head (request line, header lines and the empty line that ends them):
// 1 MiB, plus 4 KiB of slack so that a round megabyte of headers still fits beside the request
// line and line ends. It bounds what one connection can make the server hold before a handler
// runs; a longer head is answered 431.
inline constexpr std::size_t kHeadLimit = (std::size_t{1} << 20) + 4096;

}  // namespace pixvale::httpserver
