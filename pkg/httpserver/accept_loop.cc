/*
 * Runs a coroutine that accepts TCP connections, makes their sockets on a set of I/O loops in
 * rotation and passes each one to a callback. A failed accept is sorted by its errno into retry at
 * once, pause and retry, or give up. The pause grows with each further shortage and starts over
 * after a success. Run and Close share the acceptor and the timer without a lock, so both belong
 * on the listener's loop.
 */
#include "pkg/httpserver/accept_loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pkg/httpserver/diagnostic.h"

namespace pixvale::httpserver {
namespace {

namespace net = boost::asio;
using boost::system::error_code;

// Delivers the error code as the first tuple element instead of throwing it, so Run can branch on
// it.
constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);
constexpr auto kFirstBackoff = std::chrono::milliseconds(5);
constexpr auto kMaxBackoff = std::chrono::milliseconds(1000);

std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace

AcceptFailure ClassifyAcceptError(const error_code& ec) {
  // The cases below are errno values; the same number in another category would mean something
  // else.
  if (ec.category() != boost::system::system_category()) return AcceptFailure::kFatal;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::kBackOff;
    // Errors of the pending connection that accept passes on (accept(2)): try the next one.
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ECONNRESET:
      return AcceptFailure::kRetryNow;
    default:
      return AcceptFailure::kFatal;
  }
}

std::chrono::milliseconds NextBackoff(std::chrono::milliseconds previous) {
  // Successive pauses are 5, 10, 20 and so on to 640 ms; the next doubling, 1280, is cut to 1000.
  return previous.count() == 0 ? kFirstBackoff : std::min(previous * 2, kMaxBackoff);
}

AcceptLoop::AcceptLoop(Listener listener, net::io_context& listener_loop)
    : acceptor_(std::move(listener.acceptor)),
      backoff_timer_(listener_loop),
      label_(EndpointText(listener.bound)) {}

net::awaitable<void> AcceptLoop::Run(std::span<net::io_context* const> loops,
                                     const ConnectionRegistry& registry, OnAccept on_accept,
                                     OnFatal on_fatal) {
  std::chrono::milliseconds backoff{0};
  for (;;) {
    // `loops` must not be empty, as the modulo would divide by zero.
    net::io_context& target = *loops[next_loop_++ % loops.size()];
    auto [ec, socket] = co_await acceptor_.async_accept(target, kNoThrow);
    if (ec) {
      // Tested before classifying, because an aborted accept would otherwise fall to kFatal and
      // reach `on_fatal`.
      if (ec == net::error::operation_aborted || registry.stopping()) break;
      const AcceptFailure kind = ClassifyAcceptError(ec);
      if (kind == AcceptFailure::kRetryNow) continue;
      const std::string cause = "accept tcp " + label_ + ": " + LowerFirst(ec.message());
      if (kind == AcceptFailure::kFatal) {
        on_fatal({result::Errc::kUnavailable, cause});
        break;
      }
      backoff = NextBackoff(backoff);
      Diagnostic("Accept error: " + cause + "; retrying in " + DurationText(backoff));
      backoff_timer_.expires_after(backoff);
      [[maybe_unused]] auto [timer_ec] = co_await backoff_timer_.async_wait(kNoThrow);
      if (registry.stopping()) break;
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    on_accept(std::move(socket));
  }
}

void AcceptLoop::Close() {
  error_code ignored;
  acceptor_.close(ignored);
  // Wakes a Run that is pausing rather than accepting.
  backoff_timer_.cancel();
}

}  // namespace pixvale::httpserver
