#pragma once

// A raw TCP client on loopback for checking a server's exact bytes. Every wait is bounded, and
// every call goes on after a signal (libFuzzer's alarm interrupts whichever call is running).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pixvale::tests {

struct ParsedReply {
  std::string status_line;
  std::string head;  // header lines, each ending in CRLF
  std::string body;
  std::optional<std::string> Header(std::string_view name) const;
};

class RawClient {
 public:
  // Connects to 127.0.0.1:port; connected() tells whether it worked, error() why not.
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

  // Sends every byte; false when the peer stopped reading or closed, or the bound passed.
  bool Send(std::string_view bytes, std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Half-closes: the peer reads end of stream after what was sent.
  void ShutdownWrite();

  enum class Filled { kData, kClosed, kFailed };
  // Reads what has arrived into pending(), waiting until `deadline` for it: kClosed on end of
  // stream or reset (and on every call after), kFailed on another error or when the time is up.
  Filled Fill(std::chrono::steady_clock::time_point deadline);
  // Bytes received and not yet taken.
  std::string& pending() { return pending_; }
  const std::string& pending() const { return pending_; }

  // Everything until the peer closes, or what came within the bound.
  std::string ReadUntilClose(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // One reply framed by Content-Length (or none for a HEAD request when head_only).
  std::optional<ParsedReply> ReadReply(bool head_only = false,
                                       std::chrono::milliseconds bound = std::chrono::seconds(10));
  // True when the peer closed (EOF or reset) within the bound, with no more bytes first.
  bool PeerClosed(std::chrono::milliseconds bound = std::chrono::seconds(10));
  void Close();

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::string error_;
  std::string pending_;
};

// Splits a complete reply text.
std::optional<ParsedReply> ParseReply(std::string_view text);

// True when something accepts connections on 127.0.0.1:port.
bool Accepts(std::uint16_t port);

}  // namespace pixvale::tests
