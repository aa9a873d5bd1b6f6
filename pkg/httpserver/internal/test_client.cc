/*
 * Plays an HTTP client over a plain blocking socket and keeps the received bytes as they came.
 * They gather in one pending string that Fill appends to: ReadReply cuts one reply off its front
 * and leaves the rest for the next call, while ReadUntilClose hands out the whole. Each receiving
 * call turns its bound into a single deadline, so many small reads can't stretch the wait.
 */
#include "pkg/httpserver/internal/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/textio/ascii.h"

namespace pixvale::httpserver::testing_support {
namespace {

int ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Walks the head line by line and returns the first match, without its leading spaces. An absent
// header gives nullopt, an empty one an empty string. A last line without CRLF is not looked at,
// which is why ParseReply keeps the final line's ending.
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
  // Keeps the last header's CRLF but not the blank line. For "HTTP/1.1 200 OK", CRLF, "A: b" and
  // two CRLFs, line_end is 15 and head_end 21, so 6 characters from 17 are taken: "A: b" and its
  // CRLF. With no headers both are 15 and the head is empty.
  reply.head = std::string(text.substr(line_end + 2, head_end + 2 - (line_end + 2)));
  reply.body = std::string(text.substr(head_end + 4));
  return reply;
}

RawClient::RawClient(std::uint16_t port) : fd_(ConnectLoopback(port)) {}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close, such as the destructor's, do nothing, so a descriptor number reused
  // meanwhile is not closed.
  fd_ = -1;
}

bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the test process. A short send is carried on by the loop.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawClient::Fill(std::chrono::steady_clock::time_point until) {
  for (;;) {
    // Worked out anew on each turn, so an interrupted poll doesn't start the bound over. Less than
    // a millisecond left rounds down to 0 and counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::string RawClient::ReadUntilClose(std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (Fill(until)) {
  }
  std::string out;
  out.swap(pending_);
  return out;
}

std::optional<ParsedReply> RawClient::ReadReply(bool head_only, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  std::size_t head_end;
  // Looks before it reads, because an earlier read may already have brought in this reply.
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(until)) return std::nullopt;
  }
  std::optional<ParsedReply> reply = ParseReply(std::string_view(pending_).substr(0, head_end + 4));
  if (!reply) return std::nullopt;
  std::size_t length = 0;
  // A reply to HEAD may announce a Content-Length with no body after it; counting it would wait
  // for bytes that never come.
  if (!head_only) {
    if (auto cl = reply->Header("Content-Length")) length = std::stoul(*cl);
  }
  while (pending_.size() < head_end + 4 + length) {
    // Nothing has been cut from pending_ yet, so a reply that is late can still be read by another
    // call.
    if (!Fill(until)) return std::nullopt;
  }
  reply->body = pending_.substr(head_end + 4, length);
  pending_.erase(0, head_end + 4 + length);
  return reply;
}

bool RawClient::PeerClosed(std::chrono::milliseconds bound) {
  // Bytes received but not yet read count as data before the close.
  if (!pending_.empty()) return false;
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // Both an orderly end (0) and an error such as a reset (-1) count as closed; a byte of data
    // means the peer is still sending.
    return n <= 0;
  }
}

bool Accepts(std::uint16_t port) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace pixvale::httpserver::testing_support
