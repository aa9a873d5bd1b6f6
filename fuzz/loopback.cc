/*
 * Runs an HTTP server inside the process, talks to it over a TCP connection and cuts the returned
 * bytes into replies. The port from StartLoopbackServer goes to Exchange, which returns what the
 * server sent as one string. TakeReply consumes that string from the front, so replies come off in
 * the order sent, each call needing to know whether its request was a HEAD.
 */
#include "fuzz/loopback.h"

#include <chrono>
#include <cstddef>
#include <string>

#include "fuzz/check.h"
#include "fuzz/strict_http.h"
#include "tests/support/raw_client.h"

namespace pixvale::fuzz {

std::uint16_t StartLoopbackServer(std::shared_ptr<const httpserver::Router> router) {
  httpserver::ServerOptions options;
  // Port 0 lets the system pick a free port, so the real one is known only after Start.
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
  tests::RawClient client(port);
  Require(client.connected(), "the client connects", client.error());
  // The server may close before it has read everything.
  (void)client.Send(wire, std::chrono::seconds(60));
  // The half-close tells the server that no more requests follow; without it a kept-alive
  // connection could stay open until the deadline.
  client.ShutdownWrite();
  // One deadline covers all the reads, so a slow trickle of data cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  tests::RawClient::Filled filled;
  while ((filled = client.Fill(deadline)) == tests::RawClient::Filled::kData) {
  }
  Require(filled == tests::RawClient::Filled::kClosed,
          "the server closes once the client has sent everything", wire);
  return client.pending();
}

Reply TakeReply(std::string_view& wire, bool head_request) {
  const std::size_t end = wire.find("\r\n\r\n");
  // "HTTP/1.1 " is 9 characters and the status 3, so end >= 12 keeps the status inside the head.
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
  // A refusal's body has to be removed even after a HEAD, or its bytes would be taken for the next
  // reply's status line.
  const bool refusal = reply.status == 400 || reply.status == 431;
  if (reply.status < 200 || (head_request && !refusal)) return reply;
  Require(wire.size() >= length, "a reply's body is complete", wire);
  reply.body = std::string(wire.substr(0, length));
  wire.remove_prefix(length);
  return reply;
}

}  // namespace pixvale::fuzz
