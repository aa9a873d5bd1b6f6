#pragma once

// HTTP/1.1 origin server on Boost.Beast. Handlers are synchronous and see only the types of
// this header; nothing of Asio or Beast shows here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/result/result.h"

namespace pixvale::httpserver {

struct Field {
  std::string name;
  std::string value;
};

// One request as a handler sees it. Header names compare without regard to case.
class Request {
 public:
  std::string_view method() const { return method_; }
  // The request target as sent ("/a/b?x=1").
  std::string_view target() const { return target_; }
  // The percent-decoded path, without the query.
  std::string_view path() const { return path_; }
  // The raw query string after "?", without the "?"; empty when none.
  std::string_view query() const { return query_; }
  std::string_view remote_address() const { return remote_address_; }
  // The peer's IP address alone ("192.0.2.1", "2001:db8::1"; IPv4-mapped ones as IPv4), empty
  // for a peer on a Unix socket.
  std::string_view peer_ip() const { return peer_ip_; }
  // True when the peer reached a Unix socket that a service manager handed over.
  bool peer_is_unix() const { return peer_is_unix_; }

  // First value of the header, nullopt when absent.
  std::optional<std::string_view> Header(std::string_view name) const;
  // Every value of the header, in the order sent.
  std::vector<std::string_view> Headers(std::string_view name) const;
  const std::vector<Field>& fields() const { return fields_; }

  // The body, read before the handler runs when its route asked for it (RouteOptions).
  const std::string& body() const { return body_; }
  // True when the body was longer than the route's limit; body() is then empty and the
  // connection closes after the reply.
  bool body_too_large() const { return body_too_large_; }
  // False only during the first run of an inline_first route, on an I/O thread: the handler
  // must not wait there, and asks for Response::RunWhereItMayWait instead.
  bool may_wait() const { return may_wait_; }

  // Builders, for the server and for tests.
  void set_method(std::string v) { method_ = std::move(v); }
  void set_target(std::string v) { target_ = std::move(v); }
  void set_path(std::string v) { path_ = std::move(v); }
  void set_query(std::string v) { query_ = std::move(v); }
  void set_remote_address(std::string v) { remote_address_ = std::move(v); }
  void set_peer_ip(std::string v) { peer_ip_ = std::move(v); }
  void set_peer_is_unix(bool v) { peer_is_unix_ = v; }
  void AddHeader(std::string name, std::string value) {
    // Room for a usual head at once, instead of growing 1, 2, 4, 8.
    if (fields_.empty()) fields_.reserve(8);
    fields_.push_back({std::move(name), std::move(value)});
  }
  void set_body(std::string v) { body_ = std::move(v); }
  void set_body_too_large(bool v) { body_too_large_ = v; }
  void set_may_wait(bool v) { may_wait_ = v; }

 private:
  std::string method_;
  std::string target_;
  std::string path_;
  std::string query_;
  std::string remote_address_;
  std::string peer_ip_;
  std::vector<Field> fields_;
  std::string body_;
  bool body_too_large_ = false;
  bool may_wait_ = true;
  bool peer_is_unix_ = false;
};

// The reply under construction. Headers may change until WriteHeader (or the first Write) sends
// the status; Write appends to the body. A handler that writes nothing answers 200 with an
// empty body. The server adds Date and Content-Length, and drops the body of a HEAD reply.
class Response {
 public:
  // Replaces every earlier value of the header.
  void SetHeader(std::string name, std::string value);
  // Adds one more value (Set-Cookie).
  void AddHeader(std::string name, std::string value);
  void DeleteHeader(std::string_view name);
  std::optional<std::string_view> Header(std::string_view name) const;
  std::vector<std::string_view> Headers(std::string_view name) const;
  const std::vector<Field>& fields() const { return fields_; }

  // Sends the status; later calls are ignored, as are header changes after it.
  void WriteHeader(int status);
  void Write(std::string_view bytes);

  int status() const { return status_; }
  bool header_written() const { return header_written_; }
  const std::string& body() const { return body_; }
  // Asks the server to close the connection after this reply.
  void set_close() { close_ = true; }
  bool close() const { return close_; }
  // From a handler whose request may not wait (RouteOptions::inline_first): drop this reply and
  // run the handler again on its route's pool. Ignored where the request may wait.
  void RunWhereItMayWait() { run_again_ = true; }
  bool run_again() const { return run_again_; }

 private:
  std::vector<Field> fields_;
  std::string body_;
  int status_ = 200;
  bool header_written_ = false;
  bool close_ = false;
  bool run_again_ = false;
};

using Handler = std::function<void(Response&, const Request&)>;

struct RouteOptions {
  // The handler may block (CPU-heavy or slow work): it runs on the worker pool, not on an I/O
  // thread.
  bool may_block = false;
  // The handler may wait on a lock or a peer (a database) but needs little CPU: it runs on the
  // wait pool, of normal priority, so that it neither holds up the other connections of an I/O
  // thread nor queues behind may_block work. may_block takes precedence.
  bool may_wait = false;
  // With may_wait or may_block: the handler first runs on the I/O thread with
  // Request::may_wait() false, which saves the hand-off to a pool thread and back when it need
  // not wait (or answers at once what would otherwise queue behind slow work); where it would
  // wait or block it calls Response::RunWhereItMayWait and runs again on its route's pool.
  bool inline_first = false;
  // Read at most this many body bytes before calling the handler; 0 reads none.
  std::size_t body_limit = 0;
};

struct Route {
  Handler handler;
  RouteOptions options;
  // The path it was registered under.
  std::string path = {};
};

// Exact-path router. Unclean paths get a 301 to the clean form, unknown paths a plain-text 404.
// Filled before serving starts, then only read: lookups are safe from many threads.
class Router {
 public:
  void Handle(std::string path, Handler handler, RouteOptions options = {});
  // A route for every path that begins with `prefix` and is longer than it (a resource below a
  // collection: "/a/" serves "/a/x", not "/a/"); exact routes match first, then the longest
  // prefix.
  void HandlePrefix(std::string prefix, Handler handler, RouteOptions options = {});

  // The route for the request, or nullptr when the router has answered it itself (301, 404)
  // into `response`.
  const Route* Resolve(const Request& request, Response& response) const;

  // Resolve, then run the handler in the calling thread.
  void Serve(Response& response, const Request& request) const;

  // The registered paths, in the order of registration.
  std::vector<std::string> Paths() const;

 private:
  std::vector<std::pair<std::string, Route>> routes_;
  std::vector<std::pair<std::string, Route>> prefix_routes_;
};

// Writes `message` and a line feed as text/plain with X-Content-Type-Options: nosniff.
void PlainTextError(Response& response, std::string_view message, int status);

// Cleans a URL path: "/" for empty, a leading "/", no repeated slashes, no "." elements, ".."
// removing the element before it; a trailing slash stays.
std::string CleanPath(std::string_view path);

// Told what a server does, from its I/O and pool threads: every call must return at once and
// may come from many threads together.
class Observer {
 public:
  enum class Pool { kBlocking, kWaiting };  // the pools of may_block and may_wait routes

  virtual ~Observer() = default;
  // A reply the router resolved has been written, or its connection failed first. `route` is
  // the route's path, empty when the router answered itself (301, 404).
  virtual void OnReply(std::string_view route, int status,
                       std::chrono::steady_clock::duration elapsed) = 0;
  virtual void OnConnectionOpened() = 0;
  virtual void OnConnectionClosed() = 0;
  // A handler entered a pool's queue; it leaves after waiting `waited` for a thread.
  virtual void OnQueued(Pool pool) = 0;
  virtual void OnDequeued(Pool pool, std::chrono::steady_clock::duration waited) = 0;
};

// The cores this process may run on (its CPU affinity, as taskset, a cpuset or systemd's
// CPUAffinity set it), at least 1. "One per core" below counts these.
std::size_t UsableCores();

struct ServerOptions {
  // ":port" or "host:port"; an empty port lets the system choose.
  std::string address;
  // A listening TCP socket to serve on instead of binding `address` (see activation.h); the
  // server takes it over. -1 for none.
  int listen_fd = -1;
  // Event-loop threads; 0 means one per two cores, rounded up.
  std::size_t io_threads = 0;
  // Threads for may_block routes; 0 means one per core.
  std::size_t workers = 0;
  // Threads for may_wait routes; 0 means one per core.
  std::size_t wait_workers = 0;
  // Told of replies, connections and pool queues; none when null.
  std::shared_ptr<Observer> observer = nullptr;
  // Bytes that the heads still arriving may hold in all, across every connection; over it, the
  // connections holding the largest are answered 431 and closed. 0 for no such bound.
  std::size_t head_memory_limit = 0;
};

// Listens and serves on background threads until Shutdown.
class Server {
 public:
  Server(ServerOptions options, std::shared_ptr<const Router> router);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts the serving task and returns at once. When listening fails, `on_error` is called
  // once from a server thread with a cause that names the address. Accept failures never end
  // serving: they are retried after a pause that grows to 1 s, with a diagnostic line.
  void Start(std::function<void(const result::Error&)> on_error);

  // The bound port once listening has begun (0 before, or after a failure).
  std::uint16_t port() const;

  // Graceful stop: no new connections, idle ones closed at once, busy ones finish their reply,
  // all within `deadline`. Returns when every connection is closed or the deadline passed.
  void Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pixvale::httpserver
