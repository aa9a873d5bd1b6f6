#pragma once

// A strict reading of HTTP/1.1 requests on the wire, independent of the server's parser: where
// each message ends, what its head says, and whether its framing can be trusted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/httpserver/httpserver.h"

namespace pixvale::fuzz {

struct Message {
  bool framed = false;       // head and framing valid: a server may answer it
  bool complete = false;     // the whole body arrived
  bool closes = false;       // its framing requires the connection to close after the reply
  std::size_t head_end = 0;  // just past the empty line that ends its head, once read
  std::string method;
  std::string target;
  std::vector<httpserver::Field> fields;
  std::optional<std::uint64_t> length;  // Content-Length framing
  bool chunked = false;
  std::string body;
};

// Reads messages until one that cannot be framed or is incomplete, which is the last.
std::vector<Message> StrictReading(std::string_view wire);

// `s` without spaces and tabs at either end.
std::string_view TrimOWS(std::string_view s);

// A length of 1 to 15 decimal digits.
bool DecimalLength(std::string_view text, std::uint64_t& value);

}  // namespace pixvale::fuzz
