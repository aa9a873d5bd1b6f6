#pragma once

// The Transfer-Encoding of a request, read strictly: a proxy in front must not see other
// framing than the server does.

#include <optional>
#include <string_view>

namespace pixvale::httpserver {

// The name of the last coding of a Transfer-Encoding list ("gzip, chunked" gives "chunked"),
// or nullopt when `list` is not a list of codings (each a token with optional ";name=value"
// parameters, separated by commas) or names none.
std::optional<std::string_view> FinalTransferCoding(std::string_view list);

}  // namespace pixvale::httpserver
