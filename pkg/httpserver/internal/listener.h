#pragma once

// The listening socket: the address syntax, opening and binding, and how endpoints are written
// in replies and diagnostics.

#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "pkg/result/result.h"

namespace pixvale::httpserver {

struct Listener {
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::ip::tcp::endpoint bound;  // the address actually bound (the chosen port)
};

// Opens, binds and listens on `address` (":port" or "host:port", a bracketed IPv6 host or a
// name to look up; an empty host is every address, dual-stack where IPv6 exists). Errors name
// the address and the failed step ("listen tcp :80: bind: permission denied"):
// kInvalidArgument for a malformed address, kUnavailable otherwise.
result::Result<Listener> OpenListener(const std::string& address, boost::asio::io_context& loop);

// Serves on `fd`, a socket already bound and listening (kUnavailable when it is not TCP).
result::Result<Listener> AdoptListener(int fd, boost::asio::io_context& loop);

// "1.2.3.4:80" or "[::1]:80"; a v4-mapped IPv6 address is written as IPv4.
std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint);
// The address of EndpointText alone: "1.2.3.4" or "::1".
std::string AddressText(const boost::asio::ip::tcp::endpoint& endpoint);

// A system message as the tail of an error text: its first letter in lower case.
std::string LowerFirst(std::string text);

}  // namespace pixvale::httpserver
