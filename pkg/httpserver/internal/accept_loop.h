#pragma once

// Accepting connections: hands each to the next I/O loop, retries at once what accept(2)
// reports of a pending connection, and backs off from every other failure (the process short of
// descriptors or memory): nothing on the accept path ends serving.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "pkg/httpserver/internal/listener.h"
#include "pkg/httpserver/internal/registry.h"

namespace pixvale::httpserver {

enum class AcceptFailure { kRetryNow, kBackOff };

AcceptFailure ClassifyAcceptError(const boost::system::error_code& ec);

// The pause after `previous` (zero before the first): 5 ms, doubling up to 1 s.
std::chrono::milliseconds NextBackoff(std::chrono::milliseconds previous);

// Owns the listening socket; used on the listener's loop only.
class AcceptLoop {
 public:
  using OnAccept = std::function<void(Socket socket)>;

  AcceptLoop(Listener listener, boost::asio::io_context& listener_loop);

  const std::string& label() const { return label_; }

  // Accepts until Close or a stop. Sockets are made on the `loops` in turn and given to
  // `on_accept`.
  boost::asio::awaitable<void> Run(std::span<boost::asio::io_context* const> loops,
                                   const ConnectionRegistry& registry, OnAccept on_accept);

  // Closes the listener and ends a pause, which ends Run.
  void Close();

 private:
  struct Failure {
    AcceptFailure kind;
    std::string cause;  // for the diagnostic line
  };

  // Accepts one connection and hands it on; nullopt on success.
  boost::asio::awaitable<std::optional<Failure>> AcceptOne(boost::asio::io_context& target,
                                                           const OnAccept& on_accept);

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer backoff_timer_;
  std::string label_;
  std::size_t next_loop_ = 0;
};

}  // namespace pixvale::httpserver
