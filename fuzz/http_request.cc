// Requests on the wire, through the real server on a loopback connection. The input is what a
// client sends before it half-closes; the replies are read until the server closes. A strict
// reading of the same bytes decides where each message ends and what it says; the server
// must refuse (or never answer) every message that reading cannot frame, and every request it
// hands to a handler must be the one the strict reading sees: same head, same body, nothing
// after a message whose framing requires the connection to close.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "pkg/httpserver/ascii.h"
#include "pkg/httpserver/httpserver.h"

namespace {

using namespace pixvale;
using fuzz::Require;
using httpserver::ascii::EqualsIgnoreCase;
using httpserver::ascii::IsToken;
using httpserver::ascii::IsTokenChar;

constexpr std::size_t kEchoBodyLimit = 1024;

// ---- The strict reading -------------------------------------------------------------------

struct Message {
  bool framed = false;    // head and framing valid: a server may answer it
  bool complete = false;  // the whole body arrived
  bool closes = false;    // its framing requires the connection to close after the reply
  std::string method;
  std::string target;
  std::vector<httpserver::Field> fields;
  std::optional<std::uint64_t> length;  // Content-Length framing
  bool chunked = false;
  std::string body;
};

bool IsFieldValueChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One CRLF-ended line at `pos`; false when no CRLF follows or a bare CR or LF comes first.
bool Line(std::string_view wire, std::size_t& pos, std::string_view& line, bool& incomplete) {
  const std::size_t end = wire.find("\r\n", pos);
  const std::string_view rest = wire.substr(pos, end == std::string_view::npos ? end : end - pos);
  if (rest.find_first_of("\r\n") != std::string_view::npos) return false;
  if (end == std::string_view::npos) {
    incomplete = true;
    return false;
  }
  line = rest;
  pos = end + 2;
  return true;
}

// field-line: a token, ":", then a value of visible characters, spaces and tabs.
bool FieldLine(std::string_view line, httpserver::Field& field) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return false;
  for (const char c : line.substr(colon + 1)) {
    if (!IsFieldValueChar(static_cast<unsigned char>(c))) return false;
  }
  field = {std::string(line.substr(0, colon)), std::string(TrimOWS(line.substr(colon + 1)))};
  return true;
}

// Field lines up to the empty line; false for a malformed line (an obsolete fold included).
bool FieldLines(std::string_view wire, std::size_t& pos, std::vector<httpserver::Field>& fields,
                bool& incomplete) {
  for (;;) {
    std::string_view line;
    if (!Line(wire, pos, line, incomplete)) return false;
    if (line.empty()) return true;
    httpserver::Field field;
    if (!FieldLine(line, field)) return false;
    fields.push_back(std::move(field));
  }
}

// A transfer-coding list: elements separated by commas, each a token with parameters; empty
// elements are allowed. Returns the last coding's name, or nullopt when the list is malformed.
std::optional<std::string> LastCoding(std::string_view list) {
  std::optional<std::string> last;
  for (std::string_view element : fuzz::Split(list, ',')) {
    element = TrimOWS(element);
    if (element.empty()) continue;
    std::size_t i = 0;
    while (i < element.size() && IsTokenChar(element[i])) ++i;
    if (i == 0) return std::nullopt;
    last = std::string(element.substr(0, i));
    std::string_view params = TrimOWS(element.substr(i));
    while (!params.empty()) {
      // OWS ";" OWS token "=" token: quoted parameters do not occur in practice.
      if (params.front() != ';') return std::nullopt;
      params = TrimOWS(params.substr(1));
      std::size_t j = 0;
      while (j < params.size() && IsTokenChar(params[j])) ++j;
      if (j == 0 || j >= params.size() || params[j] != '=') return std::nullopt;
      std::size_t k = j + 1;
      while (k < params.size() && IsTokenChar(params[k])) ++k;
      if (k == j + 1) return std::nullopt;
      params = TrimOWS(params.substr(k));
    }
  }
  return last;
}

bool DecimalLength(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 15) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// The framing of a head: Transfer-Encoding with chunked last, else one Content-Length value.
bool Framing(Message& message, bool http10) {
  std::string codings;
  bool has_coding = false;
  std::vector<std::string_view> lengths;
  for (const httpserver::Field& field : message.fields) {
    if (EqualsIgnoreCase(field.name, "Transfer-Encoding")) {
      has_coding = true;
      codings += field.value;
      codings += ',';
    } else if (EqualsIgnoreCase(field.name, "Content-Length")) {
      for (const std::string_view part : fuzz::Split(field.value, ',')) {
        lengths.push_back(TrimOWS(part));
      }
    }
  }
  if (has_coding) {
    const std::optional<std::string> last = LastCoding(codings);
    if (!last || !EqualsIgnoreCase(*last, "chunked")) return false;
    message.chunked = true;
    // Both framings, or chunked in HTTP/1.0: the framing cannot be trusted beyond this message.
    message.closes = !lengths.empty() || http10;
    return true;
  }
  for (const std::string_view length : lengths) {
    std::uint64_t value = 0;
    if (!DecimalLength(length, value)) return false;
    if (message.length && *message.length != value) return false;
    message.length = value;
  }
  return true;
}

bool ChunkedBody(std::string_view wire, std::size_t& pos, Message& message, bool& incomplete) {
  for (;;) {
    std::string_view line;
    if (!Line(wire, pos, line, incomplete)) return false;
    std::size_t i = 0;
    std::uint64_t size = 0;
    while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) {
      if (i == 15) return false;
      const char c = line[i];
      const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      size = size * 16 + static_cast<std::uint64_t>(digit);
      ++i;
    }
    if (i == 0) return false;
    // Extensions: white space, ";", then anything a field value may hold.
    std::string_view extension = TrimOWS(line.substr(i));
    if (!extension.empty()) {
      if (extension.front() != ';') return false;
      for (const char c : extension) {
        if (!IsFieldValueChar(static_cast<unsigned char>(c))) return false;
      }
    }
    if (size == 0) break;
    if (wire.size() - pos < size + 2) {
      incomplete = true;
      return false;
    }
    message.body.append(wire.substr(pos, size));
    pos += size;
    if (wire.substr(pos, 2) != "\r\n") return false;
    pos += 2;
  }
  // Trailer fields are no headers.
  std::vector<httpserver::Field> trailer;
  return FieldLines(wire, pos, trailer, incomplete);
}

// Reads messages until one that cannot be framed or is incomplete, which is the last.
std::vector<Message> StrictReading(std::string_view wire) {
  std::vector<Message> messages;
  std::size_t pos = 0;
  while (pos < wire.size()) {
    if (messages.empty() || messages.back().complete) {
      // Empty lines before a request line are skipped.
      while (wire.substr(pos, 2) == "\r\n") pos += 2;
      if (pos == wire.size()) break;
    }
    Message& message = messages.emplace_back();
    bool incomplete = false;
    std::string_view line;
    if (!Line(wire, pos, line, incomplete)) break;
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) break;
    message.method = std::string(line.substr(0, sp1));
    message.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    const std::string_view version = line.substr(sp2 + 1);
    if (!IsToken(message.method) || message.target.empty()) break;
    bool target_ok = true;
    for (const char c : message.target) {
      const auto b = static_cast<unsigned char>(c);
      target_ok = target_ok && b > 0x20 && b != 0x7F;
    }
    if (!target_ok || version.size() != 8 || !version.starts_with("HTTP/") ||
        !std::isdigit(static_cast<unsigned char>(version[5])) || version[6] != '.' ||
        !std::isdigit(static_cast<unsigned char>(version[7]))) {
      break;
    }
    if (!FieldLines(wire, pos, message.fields, incomplete)) break;
    if (!Framing(message, version == "HTTP/1.0")) break;
    message.framed = true;
    if (message.chunked) {
      if (!ChunkedBody(wire, pos, message, incomplete)) {
        // A malformed body ends the stream like a malformed head; a server may have answered
        // the head before it saw the body, so the message stays framed only while incomplete.
        message.framed = incomplete;
        break;
      }
    } else if (message.length) {
      if (wire.size() - pos < *message.length) break;
      message.body = std::string(wire.substr(pos, *message.length));
      pos += *message.length;
    }
    message.complete = true;
    if (message.closes) break;
  }
  return messages;
}

// ---- The server ---------------------------------------------------------------------------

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
  httpserver::ServerOptions options;
  options.address = "127.0.0.1:0";
  options.io_threads = 1;
  options.workers = 1;
  // Serves until the process ends, and is never destroyed: a stop is no part of this target.
  static httpserver::Server* const server = new httpserver::Server(options, router);
  server->Start([](const pixvale::result::Error& error) {
    fuzz::Fail("the server keeps serving", error.message);
  });
  return server->port();
}

// Sends `wire`, half-closes, and reads until the server closes.
std::string Exchange(std::uint16_t port, std::string_view wire) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  Require(fd >= 0, "a client socket opens");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Require(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0,
          "the client connects");
  std::size_t sent = 0;
  while (sent < wire.size()) {
    const ssize_t n = ::send(fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close before it has read everything
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string replies;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd poll_fd{fd, POLLIN, 0};
    Require(left.count() > 0 && ::poll(&poll_fd, 1, static_cast<int>(left.count())) > 0,
            "the server closes once the client has sent everything", wire);
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    replies.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return replies;
}

// ---- The replies --------------------------------------------------------------------------

struct Reply {
  int status = 0;
  bool echo = false;
  std::string body;
};

// Takes one reply off `wire`. A HEAD request's reply has no body whatever its length says, but
// for the server's own refusals, which it sends before it trusts what the head says.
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
  const std::vector<Message> messages = StrictReading(wire);
  const std::string replies = Exchange(port, wire);

  std::string_view rest = replies;
  std::size_t answered = 0;
  while (!rest.empty()) {
    const bool head_request = answered < messages.size() && messages[answered].method == "HEAD";
    const Reply reply = TakeReply(rest, head_request);
    if (reply.status < 200) continue;
    if (reply.status == 400 || reply.status == 431) {
      Require(rest.empty(), "a refusal is the last reply", wire);
      break;
    }
    Require(answered == 0 || !messages[answered - 1].closes,
            "nothing is answered after a message whose framing closes the connection", wire);
    Require(answered < messages.size() && messages[answered].framed,
            "only a request that a strict reading can frame is answered", wire);
    if (reply.echo && !head_request) CheckEcho(reply.body, messages[answered], wire);
    ++answered;
  }
  return 0;
}
