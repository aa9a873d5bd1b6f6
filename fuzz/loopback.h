#pragma once

// The server under test on a loopback port, and a client that sends raw bytes and reads the
// replies back.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/httpserver/httpserver.h"

namespace pixvale::fuzz {

// Starts a server on 127.0.0.1 with one I/O thread and one worker for `router`; it serves until
// the process ends. Returns its port.
std::uint16_t StartLoopbackServer(std::shared_ptr<const httpserver::Router> router);

// Sends `wire`, half-closes, and reads until the server closes.
std::string Exchange(std::uint16_t port, std::string_view wire);

struct Reply {
  int status = 0;
  bool echo = false;  // the reply carries "X-Echo: 1"
  std::string body;
};

// Takes one reply off `wire`. A HEAD request's reply has no body whatever its length says, but
// for the server's own refusals, which it sends before it trusts what the head says.
Reply TakeReply(std::string_view& wire, bool head_request);

}  // namespace pixvale::fuzz
