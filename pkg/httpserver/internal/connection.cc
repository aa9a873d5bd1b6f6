// The coroutine serving one connection: each request's head, body, handler run and reply, in
// plain calls while the socket has or takes the bytes at once, suspending only to wait for it.
#include "pkg/httpserver/internal/connection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "pkg/httpserver/internal/diagnostic.h"
#include "pkg/httpserver/internal/exchange.h"
#include "pkg/httpserver/internal/request_parser.h"
#include "pkg/httpserver/internal/wire.h"
#include "pkg/httpserver/limits.h"
#include "pkg/httpserver/request_target.h"

namespace pixvale::httpserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);
// The most one read asks for.
constexpr std::size_t kReadChunk = 64 * 1024;
// An unread body up to this size is read and dropped to keep the connection.
constexpr std::uint64_t kDiscardLimit = 256 * 1024;
// Before closing, what the client still sends is read (bounded) so that it sees the reply
// instead of a reset.
constexpr std::size_t kDrainLimit = 256 * 1024;
constexpr std::size_t kDrainChunk = 4096;
constexpr auto kDrainTime = std::chrono::milliseconds(500);

// What a head leads to: serving it, closing at once, or an error reply and closing.
enum class HeadCheck { kServe, kDrop, kBadRequest, kTooLarge };

// A head held past this many bytes leaves enough freed memory behind to hand back.
constexpr std::size_t kLargeHead = 256 * 1024;

// Takes a partial head off the budget on every way out of its exchange.
class HeadRelease {
 public:
  HeadRelease(HeadBudget& budget, HeadBudget::Charge& charge) : budget_(budget), charge_(charge) {}
  ~HeadRelease() { budget_.Release(charge_); }
  HeadRelease(const HeadRelease&) = delete;
  HeadRelease& operator=(const HeadRelease&) = delete;

 private:
  HeadBudget& budget_;
  HeadBudget::Charge& charge_;
};

class Connection {
 public:
  Connection(std::shared_ptr<AcceptedSocket> conn, ConnectionRegistry::Registration registration,
             ServeContext context)
      : registration_(std::move(registration)),
        conn_(std::move(conn)),
        socket_(conn_->socket),
        context_(std::move(context)) {}

  net::awaitable<void> Run();

 private:
  bool stopping() const { return context_.registry->stopping(); }

  // Each step returns false when the connection is to end now (any error reply already sent).
  net::awaitable<bool> ServeBurst();
  bool HoldHead(HeadBudget::Charge& charge, std::size_t bytes);
  std::optional<error_code> TakeHeadBytes(RequestParser& parser, beast::flat_buffer& buffer,
                                          std::size_t& consumed);
  HeadCheck CheckHead(Exchange& exchange, const error_code& ec);
  net::awaitable<bool> ReadRouteBody(Exchange& exchange, beast::flat_buffer& buffer);
  WorkerPool* RunHere(Exchange& exchange);
  net::awaitable<void> RunOnPool(WorkerPool& pool, Exchange& exchange);
  bool HandlerDone(Exchange& exchange);
  net::awaitable<bool> DiscardUnread(Exchange& exchange, beast::flat_buffer& buffer);
  net::awaitable<bool> WriteRest(const std::array<net::const_buffer, 2>& buffers,
                                 std::size_t written);

  net::awaitable<void> FailRequest(int status, std::string_view text);
  net::awaitable<void> CloseGracefully();

  // First, so the connection leaves the registry's list only after everything else is gone.
  ConnectionRegistry::Registration registration_;
  std::shared_ptr<AcceptedSocket> conn_;
  Socket& socket_;
  ServeContext context_;
  bool large_head_ = false;  // since the last ReturnFreedMemory()
  bool head_too_large_ = false;
};

net::awaitable<void> Connection::Run() {
  for (;;) {
    if (stopping()) {
      const bool fresh = conn_->state.load() == ConnState::kNew &&
                         std::chrono::steady_clock::now() - conn_->accepted <
                             ConnectionRegistry::kNewConnectionGrace;
      if (!fresh) break;
    }
    // Waiting for the next request holds no buffer or parser.
    auto [ec] = co_await socket_.async_wait(Socket::wait_read, kNoThrow);
    if (ec) break;
    conn_->state.store(ConnState::kActive);
    const bool keep = co_await ServeBurst();
    // The burst's buffer and parser are gone now.
    if (large_head_) {
      large_head_ = false;
      ReturnFreedMemory();
    }
    if (head_too_large_) {
      co_await FailRequest(431, "431 Request Header Fields Too Large");
      break;
    }
    if (!keep) break;
    conn_->state.store(ConnState::kIdle);
  }
  error_code ignored;
  socket_.close(ignored);
}

// The requests that arrive together; true when the connection stays open for more. A request
// that arrives whole and a reply the socket takes at once go through plain calls only: the
// burst suspends just where there is something to wait for.
net::awaitable<bool> Connection::ServeBurst() {
  beast::flat_buffer buffer;
  for (;;) {
    Exchange exchange;
    PrepareHead(exchange.parser);
    std::size_t consumed = 0;
    HeadBudget::Charge charge;
    std::optional<error_code> head_read;
    {
      const HeadRelease release(*context_.head_budget, charge);
      head_read = TakeHeadBytes(exchange.parser, buffer, consumed);
      while (!head_read) {
        // A head that has not arrived whole holds memory while its connection waits for more.
        if (!HoldHead(charge, consumed + buffer.capacity())) {
          head_read = error_code(http::error::header_limit);
          break;
        }
        auto [wec] = co_await socket_.async_wait(Socket::wait_read, kNoThrow);
        if (charge.evicted.load()) {
          head_read = error_code(http::error::header_limit);
        } else if (wec) {
          head_read = wec;
        } else {
          head_read = TakeHeadBytes(exchange.parser, buffer, consumed);
        }
      }
    }
    switch (CheckHead(exchange, *head_read)) {
      case HeadCheck::kServe:
        break;
      case HeadCheck::kDrop:
        co_return false;
      case HeadCheck::kBadRequest:
        co_await FailRequest(400, "400 Bad Request");
        co_return false;
      case HeadCheck::kTooLarge:
        // Answered once this burst's buffer and parser are gone: the reply's graceful close
        // may wait for the peer a while, and must not hold the head meanwhile.
        head_too_large_ = true;
        co_return false;
    }
    exchange.route = context_.router->Resolve(exchange.parser.request(), exchange.response);
    // Told on every way out, so that a failed exchange is counted too.
    const ReplyReport report(context_.observer, exchange);
    if (WantsRouteBody(exchange)) {
      const bool body_read = co_await ReadRouteBody(exchange, buffer);
      if (!body_read) co_return false;
    }
    if (WorkerPool* pool = RunHere(exchange); pool != nullptr) {
      co_await RunOnPool(*pool, exchange);
    }
    if (!HandlerDone(exchange)) co_return false;
    if (!exchange.close && !exchange.parser.is_done()) {
      const bool discarded = co_await DiscardUnread(exchange, buffer);
      if (!discarded) co_return false;
    }
    // Written at once what the socket takes; the burst waits only for the rest.
    const std::array<net::const_buffer, 2> reply = ReplyBuffers(exchange);
    error_code wec;
    const std::size_t written = net::write(socket_, reply, wec);
    if (wec == net::error::would_block) {
      const bool rest_written = co_await WriteRest(reply, written);
      if (!rest_written) co_return false;
    } else if (wec) {
      co_return false;
    }
    if (exchange.close || stopping()) {
      co_await CloseGracefully();
      co_return false;
    }
    // Pipelined bytes already here: parse them with the same buffer.
    if (buffer.size() == 0) co_return true;
  }
}

// Charges the budget with what a partial head holds; false when this head is to be answered 431.
// An eviction decided on another connection's loop cancels this one's wait on its own.
bool Connection::HoldHead(HeadBudget::Charge& charge, std::size_t bytes) {
  if (bytes >= kLargeHead) large_head_ = true;
  if (!charge.evict) {
    charge.evict = [conn = std::weak_ptr<AcceptedSocket>(conn_)] {
      std::shared_ptr<AcceptedSocket> held = conn.lock();
      if (!held) return;
      net::post(held->socket.get_executor(), [held] {
        error_code ignored;
        held->socket.cancel(ignored);
      });
    };
  }
  return context_.head_budget->Set(charge, bytes);
}

// Feeds the parser what the buffer holds and what the socket has at once, until the head is
// complete; nullopt when the socket has nothing more yet (the caller waits for it and calls
// again). Every byte of the head counts against kHeadLimit (`consumed` keeps the count between
// calls): the parser's own limit applies only to what it has not yet consumed, so it would move
// with the number of header lines.
std::optional<error_code> Connection::TakeHeadBytes(RequestParser& parser,
                                                    beast::flat_buffer& buffer,
                                                    std::size_t& consumed) {
  for (;;) {
    if (buffer.size() > 0) {
      error_code ec;
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      consumed += used;
      if (parser.is_header_done()) {
        return consumed > kHeadLimit ? error_code(http::error::header_limit) : error_code();
      }
      if (ec && ec != http::error::need_more) return ec;
    }
    if (consumed + buffer.size() > kHeadLimit) return error_code(http::error::header_limit);
    // Never more than one byte past the limit, so that a long head is not read in full.
    const std::size_t room = kHeadLimit + 1 - consumed - buffer.size();
    const auto space = buffer.prepare(std::min(room, beast::read_size(buffer, kReadChunk)));
    error_code ec;
    const std::size_t n = socket_.read_some(space, ec);
    if (ec == net::error::would_block) return std::nullopt;
    if (ec == net::error::eof) {
      return (parser.got_some() || buffer.size() > 0) ? http::error::partial_message
                                                      : http::error::end_of_stream;
    }
    if (ec) return ec;
    buffer.commit(n);
  }
}

// Checks what the parser leaves to us (version, Host, framing, target) once the head has been
// read with `ec`, and fills in the rest of the request.
HeadCheck Connection::CheckHead(Exchange& exchange, const error_code& ec) {
  if (ec == http::error::header_limit) return HeadCheck::kTooLarge;
  if (ec) return IsParseError(ec) ? HeadCheck::kBadRequest : HeadCheck::kDrop;
  RequestParser& parser = exchange.parser;
  Request& request = parser.request();
  const unsigned version = parser.version();
  const std::size_t hosts = parser.hosts();
  // Without chunked as the final coding of a valid list the body length of a request cannot be
  // known, or a proxy in front could read it otherwise.
  const bool unframed = parser.has_transfer_encoding() && !ChunkedLast(parser);
  result::Result<Target> target = ParseTarget(request.method(), request.target());
  if (version < 10 || version >= 20 || hosts > 1 || (version >= 11 && hosts == 0) || unframed ||
      !target) {
    return HeadCheck::kBadRequest;
  }
  request.set_path(std::move(target->path));
  request.set_query(std::move(target->query));
  request.set_remote_address(conn_->remote);
  request.set_peer_ip(conn_->peer_ip);
  exchange.continue_expected = version >= 11 && parser.expects_continue();
  // HTTP/1.0 has no chunked coding: a peer of that version may frame the body otherwise, so
  // nothing after it is trusted.
  exchange.close = !parser.keep_alive() || (version == 10 && parser.has_transfer_encoding());
  exchange.announce_keep_alive = version == 10 && !exchange.close;
  return HeadCheck::kServe;
}

// Reads the body up to the route's limit, after a 100 Continue when the client waits for one.
// Only where WantsRouteBody.
net::awaitable<bool> Connection::ReadRouteBody(Exchange& exchange, beast::flat_buffer& buffer) {
  RequestParser& parser = exchange.parser;
  const std::uint64_t limit = exchange.route->options.body_limit;
  const auto length = parser.content_length();
  bool too_large = length.has_value() && *length > limit;
  if (!too_large) {
    if (exchange.continue_expected) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [wec, wn] = co_await net::async_write(
          socket_, net::buffer(kContinue.data(), kContinue.size()), kNoThrow);
      if (wec) co_return false;
      exchange.continue_sent = true;
    }
    parser.body_limit(limit);
    parser.keep_body(true);
    auto [bec, body_bytes] = co_await http::async_read(socket_, buffer, parser, kNoThrow);
    if (bec == http::error::body_limit) {
      too_large = true;
    } else if (bec) {
      if (IsParseError(bec)) co_await FailRequest(400, "400 Bad Request");
      co_return false;
    }
  }
  if (too_large) {
    parser.request().set_body_too_large(true);
    exchange.close = true;
  } else {
    parser.request().set_body(std::move(parser.body()));
  }
  co_return true;
}

// Runs the route's handler here unless its route may block or wait (an inline_first one runs
// here first, and is done unless it asks for a pool); returns the pool it must still run on.
WorkerPool* Connection::RunHere(Exchange& exchange) {
  const Route* route = exchange.route;
  if (route == nullptr) return nullptr;
  Response& response = exchange.response;
  Request& request = exchange.parser.request();
  const RouteOptions& options = route->options;
  if (options.inline_first && (options.may_wait || options.may_block)) {
    request.set_may_wait(false);
    exchange.failure = InvokeHandler(route->handler, response, request);
    request.set_may_wait(true);
    if (exchange.failure || !response.run_again()) return nullptr;
    // The second run starts from a fresh reply: nothing of the first reaches the client.
    response = Response();
  }
  WorkerPool* pool = options.may_block  ? context_.workers
                     : options.may_wait ? context_.wait_workers
                                        : nullptr;
  if (pool == nullptr) exchange.failure = InvokeHandler(route->handler, response, request);
  return pool;
}

net::awaitable<void> Connection::RunOnPool(WorkerPool& pool, Exchange& exchange) {
  auto work = [&exchange] {
    exchange.failure =
        InvokeHandler(exchange.route->handler, exchange.response, exchange.parser.request());
  };
  auto pending = RunOn(pool, std::move(work));
  co_await std::move(pending);
}

// After the handler: false when it failed; else settles whether the connection closes after the
// reply.
bool Connection::HandlerDone(Exchange& exchange) {
  if (exchange.failure) {
    Diagnostic("panic serving " + conn_->remote + ": " + *exchange.failure);
    return false;
  }
  const Response& response = exchange.response;
  if (response.close()) exchange.close = true;
  if (const auto connection = response.Header("Connection");
      connection && beast::iequals(*connection, "close")) {
    exchange.close = true;
  }
  if (stopping()) exchange.close = true;
  return true;
}

// A body nobody read: drop a small one to keep the connection, else close after the reply. Only
// while the connection stays open and the request has unread body.
net::awaitable<bool> Connection::DiscardUnread(Exchange& exchange, beast::flat_buffer& buffer) {
  RequestParser& parser = exchange.parser;
  const auto length = parser.content_length();
  if ((exchange.continue_expected && !exchange.continue_sent) ||
      (length && *length > kDiscardLimit)) {
    exchange.close = true;
    co_return true;
  }
  parser.body_limit(kDiscardLimit);
  parser.keep_body(false);
  auto [ec, dropped] = co_await http::async_read(socket_, buffer, parser, kNoThrow);
  if (ec == http::error::body_limit) {
    exchange.close = true;
  } else if (ec) {
    if (IsParseError(ec)) co_await FailRequest(400, "400 Bad Request");
    co_return false;
  }
  co_return true;
}

// The part of a reply the socket did not take at once. Only after a write that would block.
net::awaitable<bool> Connection::WriteRest(const std::array<net::const_buffer, 2>& buffers,
                                           std::size_t written) {
  beast::buffers_suffix<std::span<const net::const_buffer>> rest(
      std::span<const net::const_buffer>(buffers.data(), buffers.size()));
  rest.consume(written);
  auto [ec, n] = co_await net::async_write(socket_, rest, kNoThrow);
  co_return !ec;
}

net::awaitable<void> Connection::FailRequest(int status, std::string_view text) {
  const std::string reply = ServerErrorReply(status, text, CurrentDate());
  auto [ec, n] = co_await net::async_write(socket_, net::buffer(reply), kNoThrow);
  if (!ec) co_await CloseGracefully();
}

net::awaitable<void> Connection::CloseGracefully() {
  error_code ec;
  socket_.shutdown(Socket::shutdown_send, ec);
  if (!ec) {
    net::steady_timer timer(socket_.get_executor());
    timer.expires_after(kDrainTime);
    auto on_expiry = [conn = conn_](const error_code& e) {
      if (e) return;
      error_code ignored;
      conn->socket.cancel(ignored);
    };
    timer.async_wait(std::move(on_expiry));
    auto chunk = std::make_unique<char[]>(kDrainChunk);
    std::size_t drained = 0;
    while (drained < kDrainLimit) {
      auto [rec, n] =
          co_await socket_.async_read_some(net::buffer(chunk.get(), kDrainChunk), kNoThrow);
      if (rec) break;
      drained += n;
    }
    timer.cancel();
  }
  socket_.close(ec);
}

}  // namespace

net::awaitable<void> ServeConnection(std::shared_ptr<AcceptedSocket> conn,
                                     ConnectionRegistry::Registration registration,
                                     ServeContext context) {
  Observer* const observer = context.observer;
  if (observer != nullptr) observer->OnConnectionOpened();
  {
    Connection connection(std::move(conn), std::move(registration), std::move(context));
    co_await connection.Run();
  }
  if (observer != nullptr) observer->OnConnectionClosed();
}

}  // namespace pixvale::httpserver
