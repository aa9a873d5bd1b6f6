/*
 * Ends a connection once its last reply is out: one coroutine half-closes the socket and drains it
 * against a timer, the other first writes an error reply and then hands over to it.
 */
#include "pkg/httpserver/internal/closing.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "pkg/httpserver/internal/exchange.h"
#include "pkg/httpserver/internal/wire.h"

namespace pixvale::httpserver {
namespace {

namespace net = boost::asio;
using boost::system::error_code;

constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);
// Before closing, what the client still sends is read (bounded) so that it sees the reply
// instead of a reset.
constexpr std::size_t kDrainLimit = 256 * 1024;
constexpr std::size_t kDrainChunk = 4096;
constexpr auto kDrainTime = std::chrono::milliseconds(500);

}  // namespace

net::awaitable<void> CloseGracefully(std::shared_ptr<AcceptedSocket> conn) {
  error_code ec;
  conn->socket.shutdown(Socket::shutdown_send, ec);
  if (!ec) {
    net::steady_timer timer(conn->socket.get_executor());
    // Set once for the whole drain, not per read, so a client that keeps trickling bytes cannot
    // extend it.
    timer.expires_after(kDrainTime);
    // Cancelling makes the pending read complete with an error, which ends the loop below; a
    // cancelled timer passes an error here and leaves the socket alone.
    auto on_expiry = [conn](const error_code& e) {
      if (e) return;
      error_code ignored;
      conn->socket.cancel(ignored);
    };
    timer.async_wait(std::move(on_expiry));
    auto chunk = std::make_unique<char[]>(kDrainChunk);
    std::size_t drained = 0;
    // Checked before each read, so the total may overshoot: at 262143 bytes one more read of up to
    // 4096 still runs.
    while (drained < kDrainLimit) {
      auto [rec, n] =
          co_await conn->socket.async_read_some(net::buffer(chunk.get(), kDrainChunk), kNoThrow);
      if (rec) break;
      drained += n;
    }
    timer.cancel();
  }
  conn->socket.close(ec);
}

net::awaitable<void> FailRequest(std::shared_ptr<AcceptedSocket> conn, int status,
                                 std::string_view text) {
  const std::string reply = ServerErrorReply(status, text, CurrentDate());
  auto [ec, n] = co_await net::async_write(conn->socket, net::buffer(reply), kNoThrow);
  // After a failed write the socket stays open here; Connection::Drive goes on to Close().
  if (!ec) co_await CloseGracefully(conn);
}

}  // namespace pixvale::httpserver
