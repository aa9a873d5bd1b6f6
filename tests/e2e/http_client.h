#pragma once

// An HTTP/1.1 client over loopback that writes requests byte for byte and reads replies as they
// came, for checking a server's exact answers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/waits.h"
#include "tests/support/raw_client.h"

namespace pixvale::e2e {

struct Header {
  std::string name;
  std::string value;
};

struct Reply {
  std::string version;
  int status = 0;
  std::string reason;
  std::vector<Header> headers;  // in the order received
  std::string body;
  // First value of a header, names compared without regard to case.
  std::optional<std::string> Get(std::string_view name) const;
  std::vector<std::string> GetAll(std::string_view name) const;
};

// Request bytes: request line, Host, the given headers in order, Content-Length when a body is
// given or the method is POST, the body.
std::string Request(std::string_view method, std::string_view target,
                    const std::vector<Header>& headers = {}, std::optional<std::string> body = {});

// A raw HTTP/1.1 client connection over loopback.
class Connection {
 public:
  static std::unique_ptr<Connection> Open(int port);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends every byte; false when the peer stopped reading or closed.
  bool Send(std::string_view bytes, std::chrono::milliseconds timeout = kReplyWait);
  // Reads one reply; no body is read for a reply to HEAD.
  std::optional<Reply> Read(bool head_request = false,
                            std::chrono::milliseconds timeout = kReplyWait);
  // Waits for end of stream; true when the peer closed (or reset) the connection. Bytes that
  // arrive meanwhile are kept in unread().
  bool WaitClosed(std::chrono::milliseconds timeout = kReplyWait);
  const std::string& unread() const { return client_.pending(); }

 private:
  explicit Connection(int port) : client_(static_cast<std::uint16_t>(port)) {}

  tests::RawClient client_;
};

// Sends one request on a fresh connection and reads the reply.
std::optional<Reply> Exchange(int port, std::string_view request, bool head_request = false);

}  // namespace pixvale::e2e
