// Requests on the wire, through the real server on a loopback connection. The input is what a
// client sends before it half-closes; the replies are read until the server closes. A strict
// reading of the same bytes decides where each message ends and what it says; the server
// must refuse (or never answer) every message that reading cannot frame, and every request it
// hands to a handler must be the one the strict reading sees: same head, same body, nothing
// after a message whose framing requires the connection to close.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/loopback.h"
#include "fuzz/strict_http.h"
#include "pkg/httpserver/httpserver.h"

namespace {

using namespace pixvale;
using fuzz::Message;
using fuzz::Require;

constexpr std::size_t kEchoBodyLimit = 1024;

void Put(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out.append(text);
}

// What the handler saw, in a form the client takes apart again.
void Echo(httpserver::Response& response, const httpserver::Request& request) {
  std::string out;
  Put(out, request.method());
  Put(out, request.target());
  Put(out, std::to_string(request.fields().size()));
  for (const httpserver::Field& field : request.fields()) {
    Put(out, field.name);
    Put(out, field.value);
  }
  Put(out, request.body_too_large() ? "too large" : "body");
  Put(out, request.body());
  response.SetHeader("X-Echo", "1");
  response.Write(out);
}

std::uint16_t StartServer() {
  auto router = std::make_shared<httpserver::Router>();
  router->Handle("/echo", Echo, {.may_block = false, .body_limit = kEchoBodyLimit});
  router->Handle("/pool", Echo, {.may_block = true, .body_limit = kEchoBodyLimit});
  return fuzz::StartLoopbackServer(std::move(router));
}

std::string_view Take(std::string_view& echo) {
  const std::size_t colon = echo.find(':');
  Require(colon != std::string_view::npos, "an echo is well-formed", echo);
  const std::size_t size = std::stoul(std::string(echo.substr(0, colon)));
  const std::string_view part = echo.substr(colon + 1, size);
  echo.remove_prefix(colon + 1 + size);
  return part;
}

// The handler saw exactly what the strict reading sees.
void CheckEcho(std::string_view echo, const Message& message, std::string_view wire) {
  Require(Take(echo) == message.method, "the handler sees the method", wire);
  Require(Take(echo) == message.target, "the handler sees the target", wire);
  const std::size_t fields = std::stoul(std::string(Take(echo)));
  Require(fields == message.fields.size(), "the handler sees the header fields and no others",
          wire);
  for (const httpserver::Field& field : message.fields) {
    Require(Take(echo) == field.name && Take(echo) == field.value,
            "the handler sees each header field as sent", wire);
  }
  const std::string_view state = Take(echo);
  const std::string_view body = Take(echo);
  if (state == "too large") {
    Require(message.body.size() > kEchoBodyLimit || !message.complete ||
                (message.length && *message.length > kEchoBodyLimit),
            "only a body over the limit is too large", wire);
    return;
  }
  Require(message.complete && body == message.body, "the handler sees the body as sent", wire);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::uint16_t port = StartServer();
  const std::string_view wire = fuzz::Text(data, size);
  const std::vector<Message> messages = fuzz::StrictReading(wire);
  const std::string replies = fuzz::Exchange(port, wire);

  std::string_view rest = replies;
  std::size_t answered = 0;
  while (!rest.empty()) {
    const bool head_request = answered < messages.size() && messages[answered].method == "HEAD";
    const fuzz::Reply reply = fuzz::TakeReply(rest, head_request);
    if (reply.status < 200) continue;
    if (reply.status == 400 || reply.status == 431) {
      Require(rest.empty(), "a refusal is the last reply", wire);
      break;
    }
    Require(answered == 0 || !messages[answered - 1].closes,
            "nothing is answered after a message whose framing closes the connection", wire);
    Require(answered < messages.size() && messages[answered].framed,
            "only a request that a strict reading can frame is answered", wire);
    // A server may answer a head without reading all of its body (past a limit, or a body
    // it would not trust), but then nothing it reads after it can be trusted.
    Require(messages[answered].complete || rest.empty(),
            "a request whose body was not read to its end is the last one answered", wire);
    if (reply.echo && !head_request) CheckEcho(reply.body, messages[answered], wire);
    ++answered;
  }
  return 0;
}
