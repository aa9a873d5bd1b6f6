#pragma once

// How a connection ends with a reply it has sent: it shuts down sending and reads what the
// client still sends for a while, so that the client sees the reply rather than a reset.

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "pkg/httpserver/internal/registry.h"

namespace pixvale::httpserver {

// Shuts down sending, reads (and drops) what the client still sends for at most 500 ms or
// 256 KiB, then closes the socket.
boost::asio::awaitable<void> CloseGracefully(std::shared_ptr<AcceptedSocket> conn);

// Sends the server's own error reply of `status` with `text`, then closes gracefully.
boost::asio::awaitable<void> FailRequest(std::shared_ptr<AcceptedSocket> conn, int status,
                                         std::string_view text);

}  // namespace pixvale::httpserver
