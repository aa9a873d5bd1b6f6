#pragma once

// A request's head: read from what a connection's buffer holds and its socket has at once, and
// checked for what the parser leaves to the server.

#include <cstddef>
#include <optional>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include "pkg/httpserver/internal/exchange.h"
#include "pkg/httpserver/internal/registry.h"
#include "pkg/httpserver/internal/request_parser.h"

namespace pixvale::httpserver {

// The most one read of a request asks for.
inline constexpr std::size_t kReadChunk = 64 * 1024;

// Feeds `parser` what `buffer` holds and what `socket` has at once, until the head is complete;
// nullopt when the socket has nothing more yet (the caller waits for it and calls again).
// `consumed` counts the head's bytes between calls, against kHeadLimit.
std::optional<boost::system::error_code> TakeHeadBytes(Socket& socket, RequestParser& parser,
                                                       boost::beast::flat_buffer& buffer,
                                                       std::size_t& consumed);

// What a head leads to: serving it, closing at once, or an error reply and closing.
enum class HeadCheck { kServe, kDrop, kBadRequest, kTooLarge };

// Checks the head read with `ec` (version, Host, framing, target) and fills in the rest of the
// request, `conn`'s addresses included.
HeadCheck CheckHead(Exchange& exchange, const boost::system::error_code& ec,
                    const AcceptedSocket& conn);

}  // namespace pixvale::httpserver
