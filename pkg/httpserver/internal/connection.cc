// Serving one connection: its idle waits, and each burst of requests stepped through head,
// body, handler run and reply in plain calls while the socket has or takes the bytes at once,
// and in a coroutine only to wait for it.
#include "pkg/httpserver/internal/connection.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "pkg/httpserver/internal/burst.h"
#include "pkg/httpserver/internal/closing.h"
#include "pkg/httpserver/internal/diagnostic.h"
#include "pkg/httpserver/internal/exchange.h"
#include "pkg/httpserver/internal/request_body.h"
#include "pkg/httpserver/internal/request_head.h"

namespace pixvale::httpserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);

// A head held past this many bytes leaves enough freed memory behind to hand back.
constexpr std::size_t kLargeHead = 256 * 1024;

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
  WorkerPool* RunHere(Exchange& exchange);
  net::awaitable<void> RunOnPool(WorkerPool& pool, Exchange& exchange);
  bool HandlerDone(Exchange& exchange);
  net::awaitable<bool> WriteRest(const std::array<net::const_buffer, 2>& buffers,
                                 std::size_t written);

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
        if (!head)
          head = TakeHeadBytes(socket_, burst.exchange->parser, burst.buffer, burst.consumed);
        if (!head) {
          // A head that has not arrived whole holds memory while its connection waits for more.
          if (HoldHead(burst.charge, burst.consumed + burst.buffer.capacity())) {
            return Step::kHeadBytes;
          }
          head = error_code(http::error::header_limit);
        }
        EndHead(burst.charge);
        switch (CheckHead(*burst.exchange, *head, *conn_)) {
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
        const BodyTake body = co_await ReadRouteBody(socket_, *burst->exchange, burst->buffer);
        if (body != BodyTake::kDone) {
          step = body == BodyTake::kBadRequest ? Step::kBadRequest : Step::kClose;
          continue;
        }
        break;
      }
      case Step::kPool:
        co_await RunOnPool(*burst->pool, *burst->exchange);
        break;
      case Step::kDiscard: {
        const BodyTake dropped = co_await DiscardUnread(socket_, *burst->exchange, burst->buffer);
        if (dropped != BodyTake::kDone) {
          step = dropped == BodyTake::kBadRequest ? Step::kBadRequest : Step::kClose;
          continue;
        }
        break;
      }
      case Step::kWriteRest: {
        const bool rest_written = co_await WriteRest(burst->reply, burst->written);
        if (!rest_written) step = Step::kClose;
        break;
      }
      case Step::kCloseGracefully:
        ReleaseBurst(burst);
        co_await CloseGracefully(conn_);
        step = Step::kClose;
        break;
      case Step::kBadRequest:
        co_await FailRequest(conn_, 400, "400 Bad Request");
        step = Step::kClose;
        break;
      case Step::kTooLarge:
        // Answered once the burst's buffer and parser are gone: the reply's graceful close may
        // wait for the peer a while, and must not hold the head meanwhile.
        ReleaseBurst(burst);
        co_await FailRequest(conn_, 431, "431 Request Header Fields Too Large");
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

// The part of a reply the socket did not take at once. Only after a write that would block.
net::awaitable<bool> Connection::WriteRest(const std::array<net::const_buffer, 2>& buffers,
                                           std::size_t written) {
  beast::buffers_suffix<std::span<const net::const_buffer>> rest(
      std::span<const net::const_buffer>(buffers.data(), buffers.size()));
  rest.consume(written);
  auto [ec, n] = co_await net::async_write(socket_, rest, kNoThrow);
  co_return !ec;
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
