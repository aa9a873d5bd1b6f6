#pragma once

// Accepting connections: hands each to the next I/O loop, retries what accept(2) reports of a
// pending connection, and backs off when the process runs short of descriptors or memory.

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "pkg/httpserver/listener.h"
#include "pkg/httpserver/registry.h"
#include "pkg/result/result.h"

namespace pixvale::httpserver {

enum class AcceptFailure { kRetryNow, kBackOff, kFatal };

AcceptFailure ClassifyAcceptError(const boost::system::error_code& ec);

// The pause after `previous` (zero before the first): 5 ms, doubling up to 1 s.
std::chrono::milliseconds NextBackoff(std::chrono::milliseconds previous);

// Owns the listening socket; used on the listener's loop only.
class AcceptLoop {
 public:
  using OnAccept = std::function<void(Socket socket)>;
  using OnFatal = std::function<void(const result::Error& error)>;

  AcceptLoop(Listener listener, boost::asio::io_context& listener_loop);

  const std::string& label() const { return label_; }

  // Accepts until Close, a stop or a fatal error (given to `on_fatal`). Sockets are made on the
  // `loops` in turn and given to `on_accept`.
  boost::asio::awaitable<void> Run(std::span<boost::asio::io_context* const> loops,
                                   const ConnectionRegistry& registry, OnAccept on_accept,
                                   OnFatal on_fatal);

  // Closes the listener and ends a pause, which ends Run.
  void Close();

 private:
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer backoff_timer_;
  std::string label_;
  std::size_t next_loop_ = 0;
};

}  // namespace pixvale::httpserver
