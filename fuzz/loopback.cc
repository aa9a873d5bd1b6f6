#include "fuzz/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>

#include "fuzz/check.h"
#include "fuzz/strict_http.h"

namespace pixvale::fuzz {
namespace {

// libFuzzer's timeout alarm interrupts whichever call this thread is in: every call here goes on
// after a signal instead of taking the interruption for the server's answer.

// Whether `fd` is ready for `events` within `left`.
bool Wait(int fd, short events, std::chrono::milliseconds left) {
  const auto deadline = std::chrono::steady_clock::now() + left;
  for (;;) {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (rest.count() <= 0) return false;
    pollfd poll_fd{fd, events, 0};
    const int ready = ::poll(&poll_fd, 1, static_cast<int>(rest.count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

void Connect(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return;
  // An interrupted connect goes on in the background; its outcome is the socket's error.
  Require(errno == EINTR && Wait(fd, POLLOUT, std::chrono::seconds(60)), "the client connects");
  int error = 0;
  socklen_t length = sizeof(error);
  Require(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0,
          "the client connects");
}

}  // namespace

std::uint16_t StartLoopbackServer(std::shared_ptr<const httpserver::Router> router) {
  httpserver::ServerOptions options;
  options.address = "127.0.0.1:0";
  options.io_threads = 1;
  options.workers = 1;
  // Never destroyed: a stop is no part of these targets.
  static httpserver::Server* const server = new httpserver::Server(options, std::move(router));
  server->Start(
      [](const pixvale::result::Error& error) { Fail("the server keeps serving", error.message); });
  return server->port();
}

std::string Exchange(std::uint16_t port, std::string_view wire) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  Require(fd >= 0, "a client socket opens");
  Connect(fd, port);
  std::size_t sent = 0;
  while (sent < wire.size()) {
    const ssize_t n = ::send(fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may close before it has read everything
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string replies;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    Require(left.count() > 0 && Wait(fd, POLLIN, left),
            "the server closes once the client has sent everything", wire);
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    replies.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return replies;
}

Reply TakeReply(std::string_view& wire, bool head_request) {
  const std::size_t end = wire.find("\r\n\r\n");
  Require(end != std::string_view::npos && wire.starts_with("HTTP/1.1 ") && end >= 12,
          "a reply has a status line and a head", wire);
  Reply reply;
  reply.status = std::stoi(std::string(wire.substr(9, 3)));
  std::uint64_t length = 0;
  // Each line of the head with its line break removed.
  for (const std::string_view line : fuzz::Split(wire.substr(0, end), '\n')) {
    const std::string_view text = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
    if (text.starts_with("Content-Length: ")) {
      Require(DecimalLength(text.substr(16), length), "a reply's length is a number", line);
    }
    if (text == "X-Echo: 1") reply.echo = true;
  }
  wire.remove_prefix(end + 4);
  const bool refusal = reply.status == 400 || reply.status == 431;
  if (reply.status < 200 || (head_request && !refusal)) return reply;
  Require(wire.size() >= length, "a reply's body is complete", wire);
  reply.body = std::string(wire.substr(0, length));
  wire.remove_prefix(length);
  return reply;
}

}  // namespace pixvale::fuzz
