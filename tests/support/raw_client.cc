/*
 * Talks to a loopback port over a plain socket and cuts the bytes that come back into replies. The
 * socket connects in blocking mode and is non-blocking from then on, so Send and Fill try first
 * and go to poll only when the kernel has nothing to give. Fill is the one place that reads: it
 * appends to pending_, from which ReadUntilClose and ReadReply take their bytes. A deadline is
 * fixed once per call and shared by all its waits, so slow trickles do not extend it.
 */
#include "tests/support/raw_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "pkg/textio/ascii.h"

namespace pixvale::tests {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as endless. Less than a millisecond left
// rounds down to 0, which Wait treats as time up.
int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Whether `fd` is ready for `events` before `deadline`.
bool Wait(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int left = MillisLeft(deadline);
    if (left == 0) return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, left);
    // An error or hang-up on the socket also counts as ready; the send or recv that follows
    // reports which it was.
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// A connected, non-blocking socket, or -1 with errno set.
int ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // An interrupted connect goes on in the background; its outcome is the socket's error.
    int error = errno;
    if (error == EINTR && Wait(fd, POLLOUT, Clock::now() + std::chrono::seconds(60))) {
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    if (error != 0) {
      ::close(fd);
      // close may overwrite errno, and the constructor turns errno into its message.
      errno = error;
      return -1;
    }
  }
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

// Compares names without regard to case and returns the first match. Only spaces in front of the
// value are dropped, so "X-A:  b" gives "b".
std::optional<std::string> ParsedReply::Header(std::string_view name) const {
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) break;
    std::string_view line(head.data() + pos, end - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && textio::EqualsIgnoreCase(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    pos = end + 2;
  }
  return std::nullopt;
}

std::optional<ParsedReply> ParseReply(std::string_view text) {
  const std::size_t line_end = text.find("\r\n");
  const std::size_t head_end = text.find("\r\n\r\n");
  if (line_end == std::string_view::npos || head_end == std::string_view::npos) {
    return std::nullopt;
  }
  ParsedReply reply;
  reply.status_line = std::string(text.substr(0, line_end));
  // The length keeps the CRLF of the last header line, which Header needs to find that line. For
  // "HTTP/1.1 200 OK\r\nA: b\r\n\r\nxy", line_end is 15 and head_end 21, so the head is the 6
  // bytes from 17 and the body starts at 25.
  reply.head = std::string(text.substr(line_end + 2, head_end + 2 - (line_end + 2)));
  reply.body = std::string(text.substr(head_end + 4));
  return reply;
}

RawClient::RawClient(std::uint16_t port) : fd_(ConnectLoopback(port)) {
  if (fd_ < 0) error_ = std::strerror(errno);
}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close, such as the destructor's, do nothing.
  fd_ = -1;
}

bool RawClient::Send(std::string_view bytes, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and end the test program.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (!Wait(fd_, POLLOUT, deadline)) return false;
  }
  return true;
}

void RawClient::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

// Reads before it waits, so bytes that have already arrived are returned even when the deadline
// has passed.
RawClient::Filled RawClient::Fill(Clock::time_point deadline) {
  if (closed_) return Filled::kClosed;
  for (;;) {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      pending_.append(chunk, static_cast<std::size_t>(n));
      return Filled::kData;
    }
    // n == 0 is tested first because errno means something only after a failed recv.
    if (n == 0 || errno == ECONNRESET || errno == EPIPE) {
      closed_ = true;
      return Filled::kClosed;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Filled::kFailed;
    if (errno != EINTR && !Wait(fd_, POLLIN, deadline)) return Filled::kFailed;
  }
}

std::string RawClient::ReadUntilClose(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (Fill(deadline) == Filled::kData) {
  }
  std::string out;
  out.swap(pending_);
  return out;
}

// Takes exactly one reply out of pending_ and leaves what follows for the next call. When it gives
// up, the bytes read so far stay there too.
std::optional<ParsedReply> RawClient::ReadReply(bool head_only, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  std::size_t head_end;
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (Fill(deadline) != Filled::kData) return std::nullopt;
  }
  std::optional<ParsedReply> reply = ParseReply(std::string_view(pending_).substr(0, head_end + 4));
  if (!reply) return std::nullopt;
  std::size_t length = 0;
  if (!head_only) {
    if (auto cl = reply->Header("Content-Length")) length = std::stoul(*cl);
  }
  // With head_end at 43 and a Content-Length of 3, the reply is complete at 50 bytes.
  while (pending_.size() < head_end + 4 + length) {
    if (Fill(deadline) != Filled::kData) return std::nullopt;
  }
  reply->body = pending_.substr(head_end + 4, length);
  pending_.erase(0, head_end + 4 + length);
  return reply;
}

bool RawClient::PeerClosed(std::chrono::milliseconds bound) {
  if (!pending_.empty()) return false;
  const Filled filled = Fill(Clock::now() + bound);
  return filled == Filled::kClosed;
}

// The kernel completes the connection from the listen backlog, so this holds even before the
// server calls accept.
bool Accepts(std::uint16_t port) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace pixvale::tests
