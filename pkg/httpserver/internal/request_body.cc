/*
 * Reads the body of a request whose head is already parsed, first with a try that never waits and
 * then, if needed, with a coroutine that waits for the rest. Both work on the same parser and
 * buffer, so what the first try parsed stays there and the coroutine goes on from it. A body no
 * route reads takes another path, where one function decides whether it is worth dropping and a
 * second reads it without keeping the bytes.
 */
#include "pkg/httpserver/internal/request_body.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "pkg/httpserver/internal/request_head.h"

namespace pixvale::httpserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

// Completes with the error as a value instead of throwing, so that going over the body limit can
// be told from a real failure.
constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);
// An unread body up to this size is read and dropped to keep the connection.
constexpr std::uint64_t kDiscardLimit = 256 * 1024;

// Hands the body read to the request, or marks it too large (the reply then closes).
void EndRouteBody(Exchange& exchange, bool too_large) {
  RequestParser& parser = exchange.parser;
  if (too_large) {
    parser.request().set_body_too_large(true);
    exchange.close = true;
  } else {
    // Moved rather than copied, so the parser's body must not be used after this.
    parser.request().set_body(std::move(parser.body()));
  }
}

}  // namespace

BodyTake TakeRouteBody(Exchange& exchange, beast::flat_buffer& buffer, Socket& socket) {
  RequestParser& parser = exchange.parser;
  const std::uint64_t limit = exchange.route->options.body_limit;
  const auto length = parser.content_length();
  // Decided before a byte of the body is read, so a client waiting for 100 Continue is refused
  // without sending it. A length equal to the limit still passes.
  if (length.has_value() && *length > limit) {
    EndRouteBody(exchange, /*too_large=*/true);
    return BodyTake::kDone;
  }
  if (exchange.continue_expected) return BodyTake::kWait;
  parser.body_limit(limit);
  parser.keep_body(true);
  parser.eager(true);
  for (;;) {
    if (buffer.size() > 0) {
      error_code ec;
      buffer.consume(parser.put(buffer.data(), ec));
      // A chunked body announces no length, so its size shows only here, while it is parsed.
      if (ec == http::error::body_limit) {
        EndRouteBody(exchange, /*too_large=*/true);
        return BodyTake::kDone;
      }
      if (ec && ec != http::error::need_more) {
        return IsParseError(ec) ? BodyTake::kBadRequest : BodyTake::kDrop;
      }
      // Bytes past the end of this body stay in the buffer.
      if (parser.is_done()) {
        EndRouteBody(exchange, /*too_large=*/false);
        return BodyTake::kDone;
      }
    }
    error_code ec;
    const std::size_t n =
        socket.read_some(buffer.prepare(beast::read_size(buffer, kReadChunk)), ec);
    if (ec == net::error::would_block) return BodyTake::kWait;
    if (ec) return BodyTake::kDrop;
    buffer.commit(n);
  }
}

net::awaitable<BodyTake> ReadRouteBody(Socket& socket, Exchange& exchange,
                                       beast::flat_buffer& buffer) {
  RequestParser& parser = exchange.parser;
  if (exchange.continue_expected) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [wec, wn] = co_await net::async_write(
        socket, net::buffer(kContinue.data(), kContinue.size()), kNoThrow);
    if (wec) co_return BodyTake::kDrop;
    exchange.continue_sent = true;
  }
  // Set again because TakeRouteBody returns before its own settings when the client expects a 100
  // Continue.
  parser.body_limit(exchange.route->options.body_limit);
  parser.keep_body(true);
  auto [bec, body_bytes] = co_await http::async_read(socket, buffer, parser, kNoThrow);
  if (bec && bec != http::error::body_limit) {
    co_return IsParseError(bec) ? BodyTake::kBadRequest : BodyTake::kDrop;
  }
  EndRouteBody(exchange, /*too_large=*/bec == http::error::body_limit);
  co_return BodyTake::kDone;
}

bool KeepsUnreadBody(Exchange& exchange) {
  const auto length = exchange.parser.content_length();
  // Without the 100 Continue the client may or may not send its body, so where a next request
  // would begin is unknown. A chunked body has no length to test and passes here; DiscardUnread
  // bounds it instead.
  if ((exchange.continue_expected && !exchange.continue_sent) ||
      (length && *length > kDiscardLimit)) {
    exchange.close = true;
    return false;
  }
  return true;
}

net::awaitable<BodyTake> DiscardUnread(Socket& socket, Exchange& exchange,
                                       beast::flat_buffer& buffer) {
  RequestParser& parser = exchange.parser;
  parser.body_limit(kDiscardLimit);
  parser.keep_body(false);
  auto [ec, dropped] = co_await http::async_read(socket, buffer, parser, kNoThrow);
  // Still kDone, since the reply can go out; only the connection can't be used again, as the rest
  // of the body is unread.
  if (ec == http::error::body_limit) {
    exchange.close = true;
  } else if (ec) {
    co_return IsParseError(ec) ? BodyTake::kBadRequest : BodyTake::kDrop;
  }
  co_return BodyTake::kDone;
}

}  // namespace pixvale::httpserver
