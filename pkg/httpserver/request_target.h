#pragma once

// Splitting and decoding of request targets; free of Asio and Beast.

#include <string>
#include <string_view>

#include "pkg/result/result.h"

namespace pixvale::httpserver {

struct Target {
  std::string path;   // percent-decoded
  std::string query;  // raw, without the "?"
};

// Splits a request target (origin form "/p?q", absolute form "http://h/p?q", "*", and for
// CONNECT the authority form) into the decoded path and the raw query. kInvalidArgument for a
// target of no known form or a path with a malformed percent escape.
result::Result<Target> ParseTarget(std::string_view method, std::string_view target);

// Percent-decodes `text`; kInvalidArgument when a "%" is not followed by two hex digits.
result::Result<std::string> PercentDecode(std::string_view text);

// Percent-encodes the bytes of a decoded path that may not appear raw in a URL path, so the
// result is safe in a Location header.
std::string EscapePath(std::string_view path);

}  // namespace pixvale::httpserver
