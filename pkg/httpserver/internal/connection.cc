// The coroutine serving one connection: each request's head, body, handler run and reply, in
// plain calls while the socket has or takes the bytes at once, suspending only to wait for it.
#include "pkg/httpserver/internal/connection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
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
// A loop keeps one burst's state for the next burst, unless its buffer has grown past this.
constexpr std::size_t kSpareBufferLimit = 16 * 1024;

// Where a burst goes on from, once what it waited for has happened.
enum class Stage { kHead, kRoute, kHandle, kHandled, kReply, kReplied };

// What a burst needs next: to end (keeping the connection or not), or something to wait for.
enum class Step {
  kKeep,
  kClose,
  kHeadBytes,
  kBody,
  kPool,
  kDiscard,
  kWriteRest,
  kCloseGracefully,
  kBadRequest,
  kTooLarge,
};

// The requests that arrive together on one connection: the buffer they are read into, the one
// being served and how far it has got.
struct Burst {
  // A charge still listed when the burst is destroyed (its connection's frame destroyed with
  // its loop) leaves the budget's list with it.
  ~Burst() {
    if (budget) budget->Release(charge);
  }

  std::shared_ptr<HeadBudget> budget;
  beast::flat_buffer buffer;
  std::optional<Exchange> exchange;
  // After `exchange`, so that it is told (and gone) before the exchange it reads.
  std::optional<ReplyReport> report;
  HeadBudget::Charge charge;
  std::size_t consumed = 0;  // of the current head, across reads
  // Set when a wait for head bytes ended the head (a socket error, an eviction).
  std::optional<error_code> head_error;
  Stage stage = Stage::kHead;
  WorkerPool* pool = nullptr;
  std::array<net::const_buffer, 2> reply;
  std::size_t written = 0;
};

// Hands the body read to the request, or marks it too large (the reply then closes).
void EndRouteBody(Exchange& exchange, bool too_large) {
  RequestParser& parser = exchange.parser;
  if (too_large) {
    parser.request().set_body_too_large(true);
    exchange.close = true;
  } else {
    parser.request().set_body(std::move(parser.body()));
  }
}

// What the route's body read without waiting came to.
enum class BodyTake { kDone, kWait, kBadRequest, kDrop };

// The route's body from what the buffer holds and what the socket has at once; kWait when more
// is to come, or when the client waits for a 100 Continue first. Only where WantsRouteBody.
BodyTake TakeRouteBody(Exchange& exchange, beast::flat_buffer& buffer, Socket& socket) {
  RequestParser& parser = exchange.parser;
  const std::uint64_t limit = exchange.route->options.body_limit;
  const auto length = parser.content_length();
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
      if (ec == http::error::body_limit) {
        EndRouteBody(exchange, /*too_large=*/true);
        return BodyTake::kDone;
      }
      if (ec && ec != http::error::need_more) {
        return IsParseError(ec) ? BodyTake::kBadRequest : BodyTake::kDrop;
      }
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

// Idle connections hold no burst. A loop serves its connections' bursts one at a time as far
// as they go without waiting and keeps the state of the last one for the next: a request
// answered at once allocates no buffer, parser state or coroutine frame of its own.
thread_local std::unique_ptr<Burst> spare_burst;

std::unique_ptr<Burst> TakeBurst(const std::shared_ptr<HeadBudget>& budget) {
  std::unique_ptr<Burst> burst = spare_burst ? std::move(spare_burst) : std::make_unique<Burst>();
  if (burst->budget != budget) burst->budget = budget;
  return burst;
}

// `burst` holds no exchange and no charge any more.
void KeepSpare(std::unique_ptr<Burst> burst) {
  if (spare_burst || burst->buffer.capacity() > kSpareBufferLimit) return;
  burst->buffer.clear();
  burst->charge.evict = nullptr;
  burst->consumed = 0;
  burst->head_error.reset();
  burst->stage = Stage::kHead;
  burst->pool = nullptr;
  burst->written = 0;
  spare_burst = std::move(burst);
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<AcceptedSocket> conn, ConnectionRegistry::Registration registration,
             ServeContext context)
      : registration_(std::move(registration)),
        conn_(std::move(conn)),
        socket_(conn_->socket),
        context_(std::move(context)) {}

  // On the connection's loop.
  void Start();

 private:
  bool stopping() const { return context_.registry->stopping(); }

  void WaitForRequest();
  void OnReadable(const error_code& ec);
  // Serves what the burst can without waiting, and says what it needs next.
  Step Advance(Burst& burst);
  // The rest of a burst that has something to wait for, from `step` on.
  // The first parameter keeps the connection alive while its frame does.
  net::awaitable<void> Drive(std::shared_ptr<Connection> /*self*/, std::unique_ptr<Burst> burst,
                             Step step);
  void EndBurst(std::unique_ptr<Burst> burst, Step step);
  void ReleaseBurst(std::unique_ptr<Burst>& burst);
  void EndHead(HeadBudget::Charge& charge);
  void Close();
  void Panic(const std::string& what);

  bool HoldHead(HeadBudget::Charge& charge, std::size_t bytes);
  std::optional<error_code> TakeHeadBytes(RequestParser& parser, beast::flat_buffer& buffer,
                                          std::size_t& consumed);
  HeadCheck CheckHead(Exchange& exchange, const error_code& ec);
  net::awaitable<bool> ReadRouteBody(Exchange& exchange, beast::flat_buffer& buffer);
  WorkerPool* RunHere(Exchange& exchange);
  net::awaitable<void> RunOnPool(WorkerPool& pool, Exchange& exchange);
  bool HandlerDone(Exchange& exchange);
  bool KeepsUnreadBody(Exchange& exchange);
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
  bool closed_ = false;
};

void Connection::Start() {
  if (context_.observer != nullptr) context_.observer->OnConnectionOpened();
  WaitForRequest();
}

void Connection::WaitForRequest() {
  if (stopping()) {
    const bool fresh = conn_->state.load() == ConnState::kNew &&
                       std::chrono::steady_clock::now() - conn_->accepted <
                           ConnectionRegistry::kNewConnectionGrace;
    if (!fresh) {
      Close();
      return;
    }
  }
  // A plain wait, not a coroutine: an idle connection holds no frame.
  auto on_readable = [self = shared_from_this()](const error_code& ec) { self->OnReadable(ec); };
  socket_.async_wait(Socket::wait_read, std::move(on_readable));
}

void Connection::OnReadable(const error_code& ec) {
  if (ec) {
    Close();
    return;
  }
  conn_->state.store(ConnState::kActive);
  try {
    std::unique_ptr<Burst> burst = TakeBurst(context_.head_budget);
    const Step step = Advance(*burst);
    if (step == Step::kKeep || step == Step::kClose) {
      EndBurst(std::move(burst), step);
      return;
    }
    auto on_done = [self = shared_from_this()](const std::exception_ptr& e) {
      if (e) self->Panic(DescribeException(e));
    };
    net::co_spawn(socket_.get_executor(), Drive(shared_from_this(), std::move(burst), step),
                  std::move(on_done));
  } catch (...) {
    Panic(DescribeException(std::current_exception()));
  }
}

Step Connection::Advance(Burst& burst) {
  for (;;) {
    switch (burst.stage) {
      case Stage::kHead: {
        if (!burst.exchange) {
          burst.exchange.emplace();
          PrepareHead(burst.exchange->parser);
          burst.consumed = 0;
        }
        std::optional<error_code> head = std::exchange(burst.head_error, std::nullopt);
        if (!head) head = TakeHeadBytes(burst.exchange->parser, burst.buffer, burst.consumed);
        if (!head) {
          // A head that has not arrived whole holds memory while its connection waits for more.
          if (HoldHead(burst.charge, burst.consumed + burst.buffer.capacity())) {
            return Step::kHeadBytes;
          }
          head = error_code(http::error::header_limit);
        }
        EndHead(burst.charge);
        switch (CheckHead(*burst.exchange, *head)) {
          case HeadCheck::kServe:
            break;
          case HeadCheck::kDrop:
            return Step::kClose;
          case HeadCheck::kBadRequest:
            return Step::kBadRequest;
          case HeadCheck::kTooLarge:
            return Step::kTooLarge;
        }
        burst.stage = Stage::kRoute;
        break;
      }
      case Stage::kRoute: {
        Exchange& exchange = *burst.exchange;
        exchange.route = context_.router->Resolve(exchange.parser.request(), exchange.response);
        // Told on every way out, so that a failed exchange is counted too.
        burst.report.emplace(context_.observer, exchange);
        burst.stage = Stage::kHandle;
        if (WantsRouteBody(exchange)) {
          switch (TakeRouteBody(exchange, burst.buffer, socket_)) {
            case BodyTake::kDone:
              break;
            case BodyTake::kWait:
              return Step::kBody;
            case BodyTake::kBadRequest:
              return Step::kBadRequest;
            case BodyTake::kDrop:
              return Step::kClose;
          }
        }
        break;
      }
      case Stage::kHandle:
        burst.stage = Stage::kHandled;
        burst.pool = RunHere(*burst.exchange);
        if (burst.pool != nullptr) return Step::kPool;
        break;
      case Stage::kHandled: {
        Exchange& exchange = *burst.exchange;
        if (!HandlerDone(exchange)) return Step::kClose;
        burst.stage = Stage::kReply;
        if (!exchange.close && !exchange.parser.is_done() && KeepsUnreadBody(exchange)) {
          return Step::kDiscard;
        }
        break;
      }
      case Stage::kReply: {
        // Written at once what the socket takes; the burst waits only for the rest.
        burst.reply = ReplyBuffers(*burst.exchange);
        error_code wec;
        burst.written = net::write(socket_, burst.reply, wec);
        burst.stage = Stage::kReplied;
        if (wec == net::error::would_block) return Step::kWriteRest;
        if (wec) return Step::kClose;
        break;
      }
      case Stage::kReplied: {
        const bool close = burst.exchange->close || stopping();
        burst.report.reset();
        burst.exchange.reset();
        if (close) return Step::kCloseGracefully;
        // Pipelined bytes already here are parsed from the same buffer.
        if (burst.buffer.size() == 0) return Step::kKeep;
        burst.stage = Stage::kHead;
        break;
      }
    }
  }
}

net::awaitable<void> Connection::Drive(std::shared_ptr<Connection> /*self*/,
                                       std::unique_ptr<Burst> burst, Step step) {
  for (;;) {
    switch (step) {
      case Step::kHeadBytes: {
        auto [wec] = co_await socket_.async_wait(Socket::wait_read, kNoThrow);
        if (burst->charge.evicted.load()) {
          burst->head_error = error_code(http::error::header_limit);
        } else if (wec) {
          burst->head_error = wec;
        }
        break;
      }
      case Step::kBody: {
        const bool body_read = co_await ReadRouteBody(*burst->exchange, burst->buffer);
        if (!body_read) step = Step::kClose;
        break;
      }
      case Step::kPool:
        co_await RunOnPool(*burst->pool, *burst->exchange);
        break;
      case Step::kDiscard: {
        const bool discarded = co_await DiscardUnread(*burst->exchange, burst->buffer);
        if (!discarded) step = Step::kClose;
        break;
      }
      case Step::kWriteRest: {
        const bool rest_written = co_await WriteRest(burst->reply, burst->written);
        if (!rest_written) step = Step::kClose;
        break;
      }
      case Step::kCloseGracefully:
        ReleaseBurst(burst);
        co_await CloseGracefully();
        step = Step::kClose;
        break;
      case Step::kBadRequest:
        co_await FailRequest(400, "400 Bad Request");
        step = Step::kClose;
        break;
      case Step::kTooLarge:
        // Answered once the burst's buffer and parser are gone: the reply's graceful close may
        // wait for the peer a while, and must not hold the head meanwhile.
        ReleaseBurst(burst);
        co_await FailRequest(431, "431 Request Header Fields Too Large");
        step = Step::kClose;
        break;
      case Step::kKeep:
      case Step::kClose:
        break;
    }
    if (step == Step::kClose) break;
    step = Advance(*burst);
    if (step == Step::kKeep || step == Step::kClose) break;
  }
  EndBurst(std::move(burst), step);
}

void Connection::EndBurst(std::unique_ptr<Burst> burst, Step step) {
  ReleaseBurst(burst);
  if (step != Step::kKeep) {
    Close();
    return;
  }
  conn_->state.store(ConnState::kIdle);
  WaitForRequest();
}

// The burst's exchange is told and gone, its head off the budget, its state kept for the
// loop's next burst or freed.
void Connection::ReleaseBurst(std::unique_ptr<Burst>& burst) {
  if (burst) {
    burst->report.reset();
    burst->exchange.reset();
    EndHead(burst->charge);
    KeepSpare(std::move(burst));
    burst.reset();
  }
  if (large_head_) {
    large_head_ = false;
    ReturnFreedMemory();
  }
}

void Connection::EndHead(HeadBudget::Charge& charge) {
  context_.head_budget->Release(charge);
  charge.charged = false;
  charge.evicted.store(false);
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  error_code ignored;
  socket_.close(ignored);
  if (context_.observer != nullptr) context_.observer->OnConnectionClosed();
}

void Connection::Panic(const std::string& what) {
  Diagnostic("panic serving " + conn_->remote + ": " + what);
  Close();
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

// Reads the rest of the body up to the route's limit, after a 100 Continue when the client
// waits for one. Only where TakeRouteBody said kWait.
net::awaitable<bool> Connection::ReadRouteBody(Exchange& exchange, beast::flat_buffer& buffer) {
  RequestParser& parser = exchange.parser;
  if (exchange.continue_expected) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [wec, wn] = co_await net::async_write(
        socket_, net::buffer(kContinue.data(), kContinue.size()), kNoThrow);
    if (wec) co_return false;
    exchange.continue_sent = true;
  }
  parser.body_limit(exchange.route->options.body_limit);
  parser.keep_body(true);
  auto [bec, body_bytes] = co_await http::async_read(socket_, buffer, parser, kNoThrow);
  if (bec && bec != http::error::body_limit) {
    if (IsParseError(bec)) co_await FailRequest(400, "400 Bad Request");
    co_return false;
  }
  EndRouteBody(exchange, /*too_large=*/bec == http::error::body_limit);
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

// A body nobody read: false when it is left unread and the connection closes after the reply,
// true when a small one is to be read and dropped to keep the connection.
bool Connection::KeepsUnreadBody(Exchange& exchange) {
  const auto length = exchange.parser.content_length();
  if ((exchange.continue_expected && !exchange.continue_sent) ||
      (length && *length > kDiscardLimit)) {
    exchange.close = true;
    return false;
  }
  return true;
}

// Reads and drops the unread body KeepsUnreadBody chose to drop.
net::awaitable<bool> Connection::DiscardUnread(Exchange& exchange, beast::flat_buffer& buffer) {
  RequestParser& parser = exchange.parser;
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

void ServeConnection(std::shared_ptr<AcceptedSocket> conn,
                     ConnectionRegistry::Registration registration, ServeContext context) {
  auto executor = conn->socket.get_executor();
  auto connection =
      std::make_shared<Connection>(std::move(conn), std::move(registration), std::move(context));
  // Sockets are touched only on their own loop.
  auto start = [connection = std::move(connection)] { connection->Start(); };
  net::post(executor, std::move(start));
}

}  // namespace pixvale::httpserver
