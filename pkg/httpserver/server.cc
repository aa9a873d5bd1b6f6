#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/verb.hpp>

#include "pkg/httpserver/diagnostic.h"
#include "pkg/httpserver/httpserver.h"
#include "pkg/httpserver/request_parser.h"
#include "pkg/httpserver/request_target.h"
#include "pkg/httpserver/wire.h"

// g++ 12 reports Asio's coroutine frame allocator (operator new/delete of awaitable_frame_base)
// as mismatched once optimising; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pixvale::httpserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Socket = net::basic_stream_socket<tcp, net::io_context::executor_type>;

constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);
constexpr std::uint32_t kHeadLimit = 1052672;
// An unread body up to this size is read and dropped to keep the connection.
constexpr std::uint64_t kDiscardLimit = 256 * 1024;
// Before closing, what the client still sends is read (bounded) so that it sees the reply
// instead of a reset.
constexpr std::size_t kDrainLimit = 256 * 1024;
constexpr std::size_t kDrainChunk = 4096;
constexpr auto kDrainTime = std::chrono::milliseconds(500);
// A connection that has sent nothing yet counts as idle for a stop once it is this old.
constexpr auto kNewConnectionGrace = std::chrono::seconds(5);
constexpr auto kFirstBackoff = std::chrono::milliseconds(5);
constexpr auto kMaxBackoff = std::chrono::milliseconds(1000);

std::string_view CurrentDate() {
  thread_local std::time_t cached = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != cached) {
    cached = now;
    text = HttpDate(now);
  }
  return text;
}

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string EndpointText(const tcp::endpoint& endpoint) {
  net::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  }
  std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  text += ':';
  text += std::to_string(endpoint.port());
  return text;
}

std::string DescribeException(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Runs a handler; a handler that throws yields the failure's text.
std::optional<std::string> InvokeHandler(const Handler& handler, Response& response,
                                         const Request& request) {
  try {
    handler(response, request);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown exception");
  }
}

bool IsParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

enum class AcceptFailure { kRetryNow, kBackOff, kFatal };

AcceptFailure ClassifyAcceptError(const error_code& ec) {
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

std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

void LowerThreadPriority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return;
  // Failing to lower the priority leaves the worker at normal priority, which is harmless.
  if (::setpriority(PRIO_PROCESS, tid, std::min(current + 10, 19)) != 0) return;
}

// Handlers and coroutines catch their own failures; this keeps a loop alive should a library
// completion handler throw anyway.
void RunLoop(net::io_context& loop) {
  for (;;) {
    try {
      loop.run();
      return;
    } catch (const std::exception& e) {
      Diagnostic(std::string("event loop: ") + e.what());
    } catch (...) {
      Diagnostic("event loop: unknown exception");
    }
  }
}

enum class ConnState : std::uint8_t { kNew, kIdle, kActive };

struct Conn {
  explicit Conn(Socket s) : socket(std::move(s)) {}
  Socket socket;
  std::string remote;
  Clock::time_point accepted;
  std::atomic<ConnState> state{ConnState::kNew};
  // Guarded by the registry's mutex.
  bool old_kicked = false;
  std::list<std::weak_ptr<Conn>>::iterator position;
};

class Job {
 public:
  virtual ~Job() = default;
  virtual void Run() = 0;
};

// Runs `work` on a worker, then resumes the waiting coroutine on its own loop.
template <typename Work, typename CompletionHandler>
class CompletionJob final : public Job {
 public:
  CompletionJob(Work& work, CompletionHandler handler)
      : work_(work), handler_(std::move(handler)) {}
  void Run() override {
    work_();
    auto executor = net::get_associated_executor(handler_);
    net::post(executor, std::move(handler_));
  }

 private:
  Work& work_;
  CompletionHandler handler_;
};

}  // namespace

class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(ServerOptions options, std::shared_ptr<const Router> router)
      : options_(std::move(options)), router_(std::move(router)) {}

  void Start(std::function<void(const result::Error&)> on_error);
  std::uint16_t port() const { return port_.load(); }
  void Shutdown(Clock::time_point deadline);
  // Stops the loops and the workers; threads still busy at `bound` are left to finish alone
  // (they own a reference to this object).
  void Teardown(Clock::time_point bound);

 private:
  struct ConnGuard {
    Core* core;
    Conn* conn;
    ~ConnGuard() { core->Deregister(*conn); }
  };

  result::Status Listen();
  net::awaitable<void> AcceptLoop();
  void StartConnection(Socket socket, net::io_context& context);
  net::awaitable<void> RunConnection(std::shared_ptr<Conn> conn);
  net::awaitable<bool> ServeBurst(const std::shared_ptr<Conn>& conn);
  net::awaitable<void> FailRequest(const std::shared_ptr<Conn>& conn, int status,
                                   std::string_view text);
  net::awaitable<void> CloseGracefully(const std::shared_ptr<Conn>& conn);
  template <typename Work>
  auto RunOnWorkers(Work& work);
  void Deregister(Conn& conn);
  void Kick(std::shared_ptr<Conn> conn);
  void CloseListener();
  void ReportError(const result::Error& error);
  void WorkerLoop();
  void ThreadDone();

  ServerOptions options_;
  std::shared_ptr<const Router> router_;
  std::function<void(const result::Error&)> on_error_;
  bool error_reported_ = false;  // listener loop only
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint16_t> port_{0};
  std::string listen_label_;

  // Registry of connections and thread bookkeeping; declared before the loops so that frames
  // destroyed with a loop can still deregister.
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::weak_ptr<Conn>> conns_;
  bool started_ = false;
  bool torn_down_ = false;
  bool accepting_ = false;
  int live_threads_ = 0;

  std::mutex pool_mu_;
  std::condition_variable pool_cv_;
  std::deque<std::unique_ptr<Job>> jobs_;
  bool pool_stop_ = false;

  // The listener has a loop of its own so that a handler busy on a connection loop can neither
  // delay accepting nor keep the listener open during a stop.
  std::unique_ptr<net::io_context> listener_loop_;
  std::vector<std::unique_ptr<net::io_context>> loops_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<net::steady_timer> backoff_timer_;
  std::size_t next_loop_ = 0;  // listener loop only
  std::vector<std::thread> threads_;
};

void Core::Start(std::function<void(const result::Error&)> on_error) {
  std::lock_guard lock(mu_);
  if (started_ || torn_down_) return;
  started_ = true;
  on_error_ = std::move(on_error);
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  const std::size_t io_threads = options_.io_threads == 0 ? cores : options_.io_threads;
  const std::size_t workers = options_.workers == 0 ? cores : options_.workers;
  listener_loop_ = std::make_unique<net::io_context>(1);
  guards_.push_back(net::make_work_guard(*listener_loop_));
  for (std::size_t i = 0; i < io_threads; ++i) {
    loops_.push_back(std::make_unique<net::io_context>(1));
    guards_.push_back(net::make_work_guard(*loops_.back()));
  }
  backoff_timer_.emplace(*listener_loop_);

  result::Status listening = Listen();
  if (listening) {
    accepting_ = true;
    auto on_done = [](const std::exception_ptr& e) {
      if (e) Diagnostic("accept loop failed: " + DescribeException(e));
    };
    net::co_spawn(*listener_loop_, AcceptLoop(), on_done);
  } else {
    acceptor_.reset();
    auto report = [this, error = std::move(listening).error()] { ReportError(error); };
    net::post(*listener_loop_, std::move(report));
  }

  ++live_threads_;
  threads_.emplace_back([self = shared_from_this()] {
    RunLoop(*self->listener_loop_);
    self->ThreadDone();
  });
  for (std::size_t i = 0; i < io_threads; ++i) {
    ++live_threads_;
    threads_.emplace_back([self = shared_from_this(), i] {
      RunLoop(*self->loops_[i]);
      self->ThreadDone();
    });
  }
  for (std::size_t i = 0; i < workers; ++i) {
    ++live_threads_;
    threads_.emplace_back([self = shared_from_this()] {
      self->WorkerLoop();
      self->ThreadDone();
    });
  }
}

result::Status Core::Listen() {
  const std::string& address = options_.address;
  auto failure = [&address](std::string_view op, const error_code& ec) {
    return result::Error{
        result::Errc::kUnavailable,
        "listen tcp " + address + ": " + std::string(op) + ": " + LowerFirst(ec.message())};
  };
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

  acceptor_.emplace(*listener_loop_);
  error_code ec;
  tcp::endpoint endpoint;
  bool dual_stack = false;
  if (host.empty()) {
    acceptor_->open(tcp::v6(), ec);
    if (!ec) {
      dual_stack = true;
      endpoint = tcp::endpoint(tcp::v6(), port);
    } else {
      // No IPv6 on this machine: every IPv4 address.
      acceptor_->open(tcp::v4(), ec);
      if (ec) return failure("socket", ec);
      endpoint = tcp::endpoint(tcp::v4(), port);
    }
  } else {
    const net::ip::address ip = net::ip::make_address(host, ec);
    if (!ec) {
      endpoint = tcp::endpoint(ip, port);
    } else {
      tcp::resolver resolver(*listener_loop_);
      auto results = resolver.resolve(host, port_text.empty() ? "0" : port_text, ec);
      if (ec) return failure("lookup " + host, ec);
      if (results.empty()) {
        return result::Error{result::Errc::kUnavailable,
                             "listen tcp " + address + ": lookup " + host + ": no such host"};
      }
      endpoint = results.begin()->endpoint();
    }
    acceptor_->open(endpoint.protocol(), ec);
    if (ec) return failure("socket", ec);
  }
  if (dual_stack) {
    acceptor_->set_option(net::ip::v6_only(false), ec);
    if (ec) return failure("setsockopt", ec);
  }
  acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return failure("setsockopt", ec);
  acceptor_->bind(endpoint, ec);
  if (ec) return failure("bind", ec);
  acceptor_->listen(net::socket_base::max_listen_connections, ec);
  if (ec) return failure("listen", ec);
  const tcp::endpoint bound = acceptor_->local_endpoint(ec);
  if (ec) return failure("getsockname", ec);
  port_.store(bound.port());
  listen_label_ = EndpointText(bound);
  return result::Ok();
}

net::awaitable<void> Core::AcceptLoop() {
  std::chrono::milliseconds backoff{0};
  for (;;) {
    net::io_context& target = *loops_[next_loop_++ % loops_.size()];
    auto [ec, socket] = co_await acceptor_->async_accept(target, kNoThrow);
    if (ec) {
      if (ec == net::error::operation_aborted || stopping_.load()) break;
      const AcceptFailure kind = ClassifyAcceptError(ec);
      if (kind == AcceptFailure::kRetryNow) continue;
      const std::string cause = "accept tcp " + listen_label_ + ": " + LowerFirst(ec.message());
      if (kind == AcceptFailure::kFatal) {
        ReportError({result::Errc::kUnavailable, cause});
        break;
      }
      backoff = backoff.count() == 0 ? kFirstBackoff : std::min(backoff * 2, kMaxBackoff);
      Diagnostic("Accept error: " + cause + "; retrying in " + DurationText(backoff));
      backoff_timer_->expires_after(backoff);
      [[maybe_unused]] auto [timer_ec] = co_await backoff_timer_->async_wait(kNoThrow);
      if (stopping_.load()) break;
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    StartConnection(std::move(socket), target);
  }
  {
    std::lock_guard lock(mu_);
    accepting_ = false;
  }
  cv_.notify_all();
}

void Core::StartConnection(Socket socket, net::io_context& context) {
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;  // already gone
  auto conn = std::make_shared<Conn>(std::move(socket));
  conn->remote = EndpointText(peer);
  conn->accepted = Clock::now();
  auto on_done = [remote = conn->remote](const std::exception_ptr& e) {
    if (e) Diagnostic("panic serving " + remote + ": " + DescribeException(e));
  };
  // Registered and spawned under the lock, so a stop never sees a connection whose task is not
  // yet queued.
  std::lock_guard lock(mu_);
  conns_.push_front(conn);
  conn->position = conns_.begin();
  net::co_spawn(context, RunConnection(conn), std::move(on_done));
}

void Core::Deregister(Conn& conn) {
  {
    std::lock_guard lock(mu_);
    conns_.erase(conn.position);
  }
  if (stopping_.load()) cv_.notify_all();
}

net::awaitable<void> Core::RunConnection(std::shared_ptr<Conn> conn) {
  ConnGuard guard{this, conn.get()};
  for (;;) {
    if (stopping_.load()) {
      const bool fresh = conn->state.load() == ConnState::kNew &&
                         Clock::now() - conn->accepted < kNewConnectionGrace;
      if (!fresh) break;
    }
    // Waiting for the next request holds no buffer or parser.
    auto [ec] = co_await conn->socket.async_wait(Socket::wait_read, kNoThrow);
    if (ec) break;
    conn->state.store(ConnState::kActive);
    const bool keep = co_await ServeBurst(conn);
    if (!keep) break;
    conn->state.store(ConnState::kIdle);
  }
  error_code ignored;
  conn->socket.close(ignored);
}

template <typename Work>
auto Core::RunOnWorkers(Work& work) {
  auto initiation = [this, &work](auto handler) {
    using JobType = CompletionJob<Work, decltype(handler)>;
    auto job = std::make_unique<JobType>(work, std::move(handler));
    {
      std::lock_guard lock(pool_mu_);
      jobs_.push_back(std::move(job));
    }
    pool_cv_.notify_one();
  };
  return net::async_initiate<const net::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                    net::use_awaitable);
}

net::awaitable<bool> Core::ServeBurst(const std::shared_ptr<Conn>& conn) {
  Socket& socket = conn->socket;
  beast::flat_buffer buffer;
  for (;;) {
    RequestParser parser;
    parser.header_limit(kHeadLimit);
    // Body limits are the route's business, decided once the head is known.
    parser.body_limit(boost::none);
    auto [ec, head_bytes] = co_await http::async_read_header(socket, buffer, parser, kNoThrow);
    if (ec == http::error::header_limit) {
      co_await FailRequest(conn, 431, "431 Request Header Fields Too Large");
      co_return false;
    }
    if (ec) {
      if (IsParseError(ec)) co_await FailRequest(conn, 400, "400 Bad Request");
      co_return false;
    }
    Request& request = parser.request();
    const unsigned version = parser.version();
    const std::size_t hosts = parser.hosts();
    // Without chunked as the final coding the body length of a request cannot be known.
    const bool unframed = parser.has_transfer_encoding() && !parser.chunked();
    result::Result<Target> target = ParseTarget(request.method(), request.target());
    if (version < 10 || version >= 20 || hosts > 1 || (version >= 11 && hosts == 0) || unframed ||
        !target) {
      co_await FailRequest(conn, 400, "400 Bad Request");
      co_return false;
    }
    request.set_path(std::move(target->path));
    request.set_query(std::move(target->query));
    request.set_remote_address(conn->remote);
    const bool continue_expected = version >= 11 && parser.expects_continue();
    bool close = !parser.keep_alive();
    const bool announce_keep_alive = version == 10 && !close;

    Response response;
    const Route* route = router_->Resolve(request, response);

    bool continue_sent = false;
    if (route != nullptr && route->options.body_limit > 0 && !parser.is_done()) {
      const std::uint64_t limit = route->options.body_limit;
      const auto length = parser.content_length();
      bool too_large = length.has_value() && *length > limit;
      if (!too_large) {
        if (continue_expected) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          auto [wec, wn] = co_await net::async_write(
              socket, net::buffer(kContinue.data(), kContinue.size()), kNoThrow);
          if (wec) co_return false;
          continue_sent = true;
        }
        parser.body_limit(limit);
        parser.keep_body(true);
        auto [bec, body_bytes] = co_await http::async_read(socket, buffer, parser, kNoThrow);
        if (bec == http::error::body_limit) {
          too_large = true;
        } else if (bec) {
          if (IsParseError(bec)) co_await FailRequest(conn, 400, "400 Bad Request");
          co_return false;
        }
      }
      if (too_large) {
        request.set_body_too_large(true);
        close = true;
      } else {
        request.set_body(std::move(parser.body()));
      }
    }

    if (route != nullptr) {
      std::optional<std::string> failure;
      if (route->options.may_block) {
        auto work = [&failure, route, &response, &request] {
          failure = InvokeHandler(route->handler, response, request);
        };
        auto pending = RunOnWorkers(work);
        co_await std::move(pending);
      } else {
        failure = InvokeHandler(route->handler, response, request);
      }
      if (failure) {
        Diagnostic("panic serving " + conn->remote + ": " + *failure);
        co_return false;
      }
    }

    if (response.close()) close = true;
    if (const auto connection = response.Header("Connection");
        connection && beast::iequals(*connection, "close")) {
      close = true;
    }
    if (stopping_.load()) close = true;
    // A body nobody read: drop a small one to keep the connection, else close after the reply.
    if (!close && !parser.is_done()) {
      const auto length = parser.content_length();
      if ((continue_expected && !continue_sent) || (length && *length > kDiscardLimit)) {
        close = true;
      } else {
        parser.body_limit(kDiscardLimit);
        parser.keep_body(false);
        auto [dec, dropped] = co_await http::async_read(socket, buffer, parser, kNoThrow);
        if (dec == http::error::body_limit) {
          close = true;
        } else if (dec) {
          if (IsParseError(dec)) co_await FailRequest(conn, 400, "400 Bad Request");
          co_return false;
        }
      }
    }

    std::string head;
    head.reserve(256);
    const ReplyFraming framing{parser.verb() == http::verb::head, close, announce_keep_alive};
    const bool send_body = AppendReplyHead(head, response, framing, CurrentDate());
    error_code wec;
    if (send_body) {
      const std::array<net::const_buffer, 2> buffers{
          net::buffer(head), net::buffer(response.body().data(), response.body().size())};
      [[maybe_unused]] auto [e, n] = co_await net::async_write(socket, buffers, kNoThrow);
      wec = e;
    } else {
      [[maybe_unused]] auto [e, n] = co_await net::async_write(socket, net::buffer(head), kNoThrow);
      wec = e;
    }
    if (wec) co_return false;
    if (close || stopping_.load()) {
      co_await CloseGracefully(conn);
      co_return false;
    }
    // Pipelined bytes already here: parse them with the same buffer.
    if (buffer.size() == 0) co_return true;
  }
}

net::awaitable<void> Core::FailRequest(const std::shared_ptr<Conn>& conn, int status,
                                       std::string_view text) {
  const std::string reply = ServerErrorReply(status, text, CurrentDate());
  auto [ec, n] = co_await net::async_write(conn->socket, net::buffer(reply), kNoThrow);
  if (!ec) co_await CloseGracefully(conn);
}

net::awaitable<void> Core::CloseGracefully(const std::shared_ptr<Conn>& conn) {
  error_code ec;
  conn->socket.shutdown(Socket::shutdown_send, ec);
  if (!ec) {
    net::steady_timer timer(conn->socket.get_executor());
    timer.expires_after(kDrainTime);
    auto on_expiry = [conn](const error_code& e) {
      if (e) return;
      error_code ignored;
      conn->socket.cancel(ignored);
    };
    timer.async_wait(std::move(on_expiry));
    auto chunk = std::make_unique<char[]>(kDrainChunk);
    std::size_t drained = 0;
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

void Core::Kick(std::shared_ptr<Conn> conn) {
  auto executor = conn->socket.get_executor();
  // Decided on the connection's own loop, where its state cannot change underneath.
  auto kick = [conn = std::move(conn)] {
    const ConnState state = conn->state.load();
    if (state == ConnState::kIdle ||
        (state == ConnState::kNew && Clock::now() - conn->accepted >= kNewConnectionGrace)) {
      error_code ignored;
      conn->socket.cancel(ignored);
    }
  };
  net::post(executor, std::move(kick));
}

void Core::CloseListener() {
  auto close = [this] {
    error_code ignored;
    if (acceptor_) acceptor_->close(ignored);
    if (backoff_timer_) backoff_timer_->cancel();
  };
  net::post(*listener_loop_, std::move(close));
}

void Core::ReportError(const result::Error& error) {
  if (error_reported_) return;
  error_reported_ = true;
  if (on_error_) on_error_(error);
}

void Core::Shutdown(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  if (!started_ || torn_down_) return;
  stopping_.store(true);
  CloseListener();
  bool first_pass = true;
  for (;;) {
    if (!accepting_ && conns_.empty()) break;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    Clock::time_point wake = deadline;
    for (const std::weak_ptr<Conn>& weak : conns_) {
      std::shared_ptr<Conn> conn = weak.lock();
      if (!conn) continue;
      bool kick = first_pass;
      if (conn->state.load() == ConnState::kNew && !conn->old_kicked) {
        const Clock::time_point old_at = conn->accepted + kNewConnectionGrace;
        if (now >= old_at) {
          kick = true;
          conn->old_kicked = true;
        } else {
          wake = std::min(wake, old_at);
        }
      }
      if (kick) Kick(std::move(conn));
    }
    first_pass = false;
    cv_.wait_until(lock, wake);
  }
  const bool finished = !accepting_ && conns_.empty();
  lock.unlock();
  if (finished) Teardown(deadline);
}

void Core::Teardown(Clock::time_point bound) {
  std::unique_lock lock(mu_);
  if (torn_down_) return;
  torn_down_ = true;
  if (!started_) return;
  stopping_.store(true);
  lock.unlock();
  {
    std::lock_guard pool_lock(pool_mu_);
    pool_stop_ = true;
  }
  pool_cv_.notify_all();
  for (auto& guard : guards_) guard.reset();
  listener_loop_->stop();
  for (auto& loop : loops_) loop->stop();
  lock.lock();
  cv_.wait_until(lock, bound, [this] { return live_threads_ == 0; });
  const bool all_done = live_threads_ == 0;
  lock.unlock();
  for (std::thread& thread : threads_) {
    if (all_done) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  if (all_done) {
    error_code ignored;
    if (acceptor_) acceptor_->close(ignored);
  }
}

void Core::WorkerLoop() {
  LowerThreadPriority();
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock lock(pool_mu_);
      pool_cv_.wait(lock, [this] { return pool_stop_ || !jobs_.empty(); });
      // Queued jobs still run after a stop: each one holds a waiting connection.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job->Run();
  }
}

void Core::ThreadDone() {
  {
    std::lock_guard lock(mu_);
    --live_threads_;
  }
  cv_.notify_all();
}

class Server::Impl {
 public:
  std::shared_ptr<Core> core;
};

Server::Server(ServerOptions options, std::shared_ptr<const Router> router)
    : impl_(std::make_unique<Impl>(
          Impl{std::make_shared<Core>(std::move(options), std::move(router))})) {}

Server::~Server() { impl_->core->Teardown(Clock::now() + std::chrono::seconds(1)); }

void Server::Start(std::function<void(const result::Error&)> on_error) {
  impl_->core->Start(std::move(on_error));
}

std::uint16_t Server::port() const { return impl_->core->port(); }

void Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  impl_->core->Shutdown(deadline);
}

}  // namespace pixvale::httpserver
