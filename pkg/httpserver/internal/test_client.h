#pragma once

// A raw TCP client on loopback for checking the server's exact bytes. Every wait is bounded.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pixvale::httpserver::testing_support {

struct ParsedReply {
  std::string status_line;
  std::string head;  // header lines, each ending in CRLF
  std::string body;
  std::optional<std::string> Header(std::string_view name) const;
};

class RawClient {
 public:
  // Connects to 127.0.0.1:port; connected() tells whether it worked.
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);
  // Everything until the peer closes, or what came within the bound.
  std::string ReadUntilClose(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // One reply framed by Content-Length (or none for a HEAD request when head_only).
  std::optional<ParsedReply> ReadReply(bool head_only = false,
                                       std::chrono::milliseconds bound = std::chrono::seconds(10));
  // True when the peer closed (EOF or reset) within the bound, with no more bytes first.
  bool PeerClosed(std::chrono::milliseconds bound = std::chrono::seconds(10));
  void Close();

 private:
  // Reads once into pending_; false on EOF, error or when the bound passes.
  bool Fill(std::chrono::steady_clock::time_point until);

  int fd_ = -1;
  std::string pending_;
};

// Splits a complete reply text.
std::optional<ParsedReply> ParseReply(std::string_view text);

// True when something accepts connections on 127.0.0.1:port.
bool Accepts(std::uint16_t port);

}  // namespace pixvale::httpserver::testing_support
