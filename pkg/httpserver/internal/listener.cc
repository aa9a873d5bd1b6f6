/*
 * Turns an address text or an inherited descriptor into a listening acceptor together with the
 * endpoint it is really bound to. OpenListener parses the text, picks an endpoint, then opens,
 * sets options, binds and listens in that order, returning at the first step that fails.
 * AdoptListener wraps a socket that is already set up. The text helpers serve both the error
 * messages and the writing of endpoints.
 */
#include "pkg/httpserver/internal/listener.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/ip/v6_only.hpp>

namespace pixvale::httpserver {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

}  // namespace

// Changes ASCII letters only, so the result does not depend on the locale.
std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

namespace {

net::ip::address Unmapped(const tcp::endpoint& endpoint) {
  net::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  }
  return address;
}

}  // namespace

std::string AddressText(const tcp::endpoint& endpoint) { return Unmapped(endpoint).to_string(); }

std::string EndpointText(const tcp::endpoint& endpoint) {
  const net::ip::address address = Unmapped(endpoint);
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  text += ':';
  text += std::to_string(endpoint.port());
  return text;
}

result::Result<Listener> OpenListener(const std::string& address, net::io_context& loop) {
  auto failure = [&address](std::string_view op, const error_code& ec) {
    return result::Error{
        result::Errc::kUnavailable,
        "listen tcp " + address + ": " + std::string(op) + ": " + LowerFirst(ec.message())};
  };
  // The last colon separates the port, so "[::1]:80" splits into "[::1]" and "80".
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    return result::Error{result::Errc::kInvalidArgument,
                         "listen tcp " + address + ": missing port in address"};
  }
  std::string host = address.substr(0, colon);
  const std::string port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  unsigned long port_value = 0;
  for (char c : port_text) {
    // Testing the value before each further digit keeps it from overflowing: it never passes
    // 655359. A character that is no digit forces 65536, which the range check below refuses. An
    // empty port stays 0, which lets the system choose one.
    if (c < '0' || c > '9' || port_value > 65535) {
      port_value = 65536;
      break;
    }
    port_value = port_value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (port_value > 65535) {
    return result::Error{result::Errc::kInvalidArgument,
                         "listen tcp " + address + ": invalid port " + port_text};
  }
  const auto port = static_cast<std::uint16_t>(port_value);

  tcp::acceptor acceptor(loop);
  error_code ec;
  tcp::endpoint endpoint;
  bool dual_stack = false;
  if (host.empty()) {
    acceptor.open(tcp::v6(), ec);
    if (!ec) {
      dual_stack = true;
      endpoint = tcp::endpoint(tcp::v6(), port);
    } else {
      // No IPv6 on this machine: every IPv4 address.
      acceptor.open(tcp::v4(), ec);
      if (ec) return failure("socket", ec);
      endpoint = tcp::endpoint(tcp::v4(), port);
    }
  } else {
    // A literal address needs no lookup; an error here only means that the host is taken as a
    // name.
    const net::ip::address ip = net::ip::make_address(host, ec);
    if (!ec) {
      endpoint = tcp::endpoint(ip, port);
    } else {
      tcp::resolver resolver(loop);
      auto results = resolver.resolve(host, port_text.empty() ? "0" : port_text, ec);
      if (ec) return failure("lookup " + host, ec);
      if (results.empty()) {
        return result::Error{result::Errc::kUnavailable,
                             "listen tcp " + address + ": lookup " + host + ": no such host"};
      }
      // Only the first address of a name is used; the others are not tried if it fails.
      endpoint = results.begin()->endpoint();
    }
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return failure("socket", ec);
  }
  if (dual_stack) {
    // Must come before bind. With the option off, the IPv6 socket also takes IPv4 connections,
    // whatever the system's default.
    acceptor.set_option(net::ip::v6_only(false), ec);
    if (ec) return failure("setsockopt", ec);
  }
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return failure("setsockopt", ec);
  acceptor.bind(endpoint, ec);
  if (ec) return failure("bind", ec);
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return failure("listen", ec);
  // Asked of the system because port 0 is replaced by a real port at bind.
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) return failure("getsockname", ec);
  return Listener{std::move(acceptor), bound};
}

result::Result<Listener> AdoptListener(int fd, net::io_context& loop) {
  auto failure = [](std::string_view what) {
    return result::Error{result::Errc::kUnavailable,
                         "listen on the passed socket: " + std::string(what)};
  };
  // Large enough for an address of any family, so the family can be examined before the descriptor
  // is handed to Asio.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return failure("getsockname: " + LowerFirst(std::strerror(errno)));
  }
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) {
    return failure("not a TCP socket");
  }
  tcp::acceptor acceptor(loop);
  error_code ec;
  // From here the acceptor owns fd and closes it when destroyed; the returns above leave it open.
  acceptor.assign(address.ss_family == AF_INET ? tcp::v4() : tcp::v6(), fd, ec);
  if (ec) return failure("assign: " + LowerFirst(ec.message()));
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) return failure("getsockname: " + LowerFirst(ec.message()));
  return Listener{std::move(acceptor), bound};
}

}  // namespace pixvale::httpserver
