#pragma once

// A request's body: the route's, read up to its limit, and one nobody reads, dropped when small.
// Each is read first from what the connection's buffer holds and its socket has at once, and
// waited for only when more is to come.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "pkg/httpserver/internal/exchange.h"
#include "pkg/httpserver/internal/registry.h"

namespace pixvale::httpserver {

// What a body's read came to: read (or found too large, which the request then says), more to
// wait for, a malformed body (answered 400), or the peer gone.
enum class BodyTake { kDone, kWait, kBadRequest, kDrop };

// The route's body without waiting; kWait when more is to come, or when the client waits for a
// 100 Continue first. Only where WantsRouteBody.
BodyTake TakeRouteBody(Exchange& exchange, boost::beast::flat_buffer& buffer, Socket& socket);

// The rest of the route's body, after a 100 Continue when the client waits for one; never
// kWait. Only where TakeRouteBody said kWait.
boost::asio::awaitable<BodyTake> ReadRouteBody(Socket& socket, Exchange& exchange,
                                               boost::beast::flat_buffer& buffer);

// A body nobody read: false when it is left unread and the connection closes after the reply,
// true when a small one is to be read and dropped to keep the connection.
bool KeepsUnreadBody(Exchange& exchange);

// Reads and drops the body KeepsUnreadBody chose to drop; never kWait.
boost::asio::awaitable<BodyTake> DiscardUnread(Socket& socket, Exchange& exchange,
                                               boost::beast::flat_buffer& buffer);

}  // namespace pixvale::httpserver
