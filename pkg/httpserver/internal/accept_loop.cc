/*
 * Accepts TCP connections in a coroutine and gives each socket, made on the next I/O loop in turn,
 * to a callback. AcceptOne makes a single attempt and turns error codes and standard exceptions
 * alike into a Failure value, so that Run decides in one place whether to stop, retry at once or
 * pause. The two share the acceptor with Close, which ends Run by making its accept fail or its
 * pause finish early.
 */
#include "pkg/httpserver/internal/accept_loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "pkg/httpserver/internal/diagnostic.h"

namespace pixvale::httpserver {
namespace {

namespace net = boost::asio;
using boost::system::error_code;

constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);
constexpr auto kFirstBackoff = std::chrono::milliseconds(5);
constexpr auto kMaxBackoff = std::chrono::milliseconds(1000);

std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace

AcceptFailure ClassifyAcceptError(const error_code& ec) {
  // errno values are comparable only within the system category, so an error from elsewhere gets
  // the pause.
  if (ec.category() != boost::system::system_category()) return AcceptFailure::kBackOff;
  switch (ec.value()) {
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
      return AcceptFailure::kBackOff;
  }
}

std::chrono::milliseconds NextBackoff(std::chrono::milliseconds previous) {
  // For example, 0 gives 5 ms, 5 gives 10, and 640 gives 1000 rather than 1280.
  return previous.count() == 0 ? kFirstBackoff : std::min(previous * 2, kMaxBackoff);
}

AcceptLoop::AcceptLoop(Listener listener, net::io_context& listener_loop)
    : acceptor_(std::move(listener.acceptor)),
      backoff_timer_(listener_loop),
      label_(EndpointText(listener.bound)) {}

net::awaitable<void> AcceptLoop::Run(std::span<net::io_context* const> loops,
                                     const ConnectionRegistry& registry, OnAccept on_accept) {
  std::chrono::milliseconds backoff{0};
  for (;;) {
    // The counter moves on even when the attempt fails, so a retry targets the following loop. An
    // empty `loops` would divide by zero.
    net::io_context& target = *loops[next_loop_++ % loops.size()];
    const std::optional<Failure> failure = co_await AcceptOne(target, on_accept);
    if (!failure) {
      backoff = std::chrono::milliseconds(0);
      continue;
    }
    // Comes before the failure's kind is looked at, so that the accept aborted by Close ends the
    // loop without a diagnostic or a pause.
    if (registry.stopping() || !acceptor_.is_open()) break;
    if (failure->kind == AcceptFailure::kRetryNow) continue;
    // Whatever else failed, serving goes on: a full descriptor table or memory clears up.
    backoff = NextBackoff(backoff);
    Diagnostic("Accept error: accept tcp " + label_ + ": " + failure->cause + "; retrying in " +
               DurationText(backoff));
    backoff_timer_.expires_after(backoff);
    [[maybe_unused]] auto [timer_ec] = co_await backoff_timer_.async_wait(kNoThrow);
    // If Close ended the pause without a stop, the next accept fails on the closed acceptor and
    // the is_open test above leaves the loop.
    if (registry.stopping()) break;
  }
}

net::awaitable<std::optional<AcceptLoop::Failure>> AcceptLoop::AcceptOne(
    net::io_context& target, const OnAccept& on_accept) {
  std::optional<Failure> failure;
  // Asio reports a failure to make the socket or its task (no memory, no descriptor for a
  // loop's machinery) by throwing; here it is an accept error like the others.
  try {
    auto [ec, socket] = co_await acceptor_.async_accept(target, kNoThrow);
    if (ec) {
      failure = Failure{ClassifyAcceptError(ec), LowerFirst(ec.message())};
    } else {
      // Inside the try as well: a standard exception from the callback becomes a failure with a
      // pause, and does not end Run.
      on_accept(std::move(socket));
    }
  } catch (const boost::system::system_error& e) {
    failure = Failure{ClassifyAcceptError(e.code()), LowerFirst(e.code().message())};
  } catch (const std::exception& e) {
    failure = Failure{AcceptFailure::kBackOff, LowerFirst(e.what())};
  }
  co_return failure;
}

void AcceptLoop::Close() {
  error_code ignored;
  acceptor_.close(ignored);
  backoff_timer_.cancel();
}

}  // namespace pixvale::httpserver
