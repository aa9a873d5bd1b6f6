/*
 * Writes HTTP/1.1 requests and parses the replies. Exchange opens a Connection, sends the bytes
 * that Request made and reads one Reply. Bytes received but not yet used stay in the client's
 * pending buffer: Read takes one reply from its front and leaves what follows a delimited body for
 * the next call, while WaitClosed only lets it grow.
 */
#include "tests/e2e/http_client.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <gtest/gtest.h>

#include "pkg/textio/ascii.h"

namespace pixvale::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using Filled = tests::RawClient::Filled;

// Strips spaces and tabs only, the optional whitespace HTTP allows around a field value; a value
// of nothing else becomes empty.
std::string Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

std::optional<std::string> Reply::Get(std::string_view name) const {
  for (const auto& h : headers) {
    if (textio::EqualsIgnoreCase(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Keeps repeated fields such as Set-Cookie apart, in the order received.
std::vector<std::string> Reply::GetAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& h : headers) {
    if (textio::EqualsIgnoreCase(h.name, name)) values.push_back(h.value);
  }
  return values;
}

std::string Request(std::string_view method, std::string_view target,
                    const std::vector<Header>& headers, std::optional<std::string> body) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  for (const auto& h : headers) out.append(h.name).append(": ").append(h.value).append("\r\n");
  // A POST without a body still states a length of 0. A Content-Length among the given headers is
  // not looked for, so it would be sent beside this one.
  if (body || method == "POST") {
    out.append("Content-Length: ").append(std::to_string(body ? body->size() : 0)).append("\r\n");
  }
  out.append("\r\n");
  if (body) out.append(*body);
  return out;
}

std::unique_ptr<Connection> Connection::Open(int port) {
  auto conn = std::unique_ptr<Connection>(new Connection(port));
  if (!conn->client_.connected()) {
    ADD_FAILURE() << "connect to port " << port << ": " << conn->client_.error();
    return nullptr;
  }
  return conn;
}

bool Connection::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
  return client_.Send(bytes, timeout);
}

// One deadline covers the head and the body together, however many fills they take.
std::optional<Reply> Connection::Read(bool head_request, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string& buffer = client_.pending();
  size_t head_end;
  // The buffer is searched before any fill, since an earlier Read may have left the next reply in
  // it.
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (client_.Fill(deadline) != Filled::kData) return std::nullopt;
  }
  std::string head = buffer.substr(0, head_end);
  buffer.erase(0, head_end + 4);

  Reply reply;
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  size_t sp1 = status_line.find(' ');
  if (sp1 == std::string::npos) return std::nullopt;
  reply.version = status_line.substr(0, sp1);
  size_t sp2 = status_line.find(' ', sp1 + 1);
  // In "HTTP/1.1 200 OK" the spaces are at 8 and 12, so the code is the 3 characters from 9.
  // Without a second space the code runs to the end of the line and the reason stays empty.
  std::string code = status_line.substr(sp1 + 1, sp2 == std::string::npos ? sp2 : sp2 - sp1 - 1);
  if (code.size() != 3 || !std::all_of(code.begin(), code.end(), ::isdigit)) return std::nullopt;
  reply.status = std::stoi(code);
  if (sp2 != std::string::npos) reply.reason = status_line.substr(sp2 + 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    // The last field has no line break of its own, as the head was cut before the empty line.
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    reply.headers.push_back({line.substr(0, colon), Trim(line.substr(colon + 1))});
    pos = next + 2;
  }

  // These replies have no body whatever their headers say: waiting for the Content-Length of a
  // reply to HEAD would last until the deadline.
  bool no_body = head_request || reply.status == 204 || reply.status == 304 ||
                 (reply.status >= 100 && reply.status < 200);
  if (no_body) return reply;
  // Looked at before Content-Length, because chunking takes precedence when a reply has both.
  auto te = reply.Get("Transfer-Encoding");
  if (te && textio::EqualsIgnoreCase(*te, "chunked")) {
    while (true) {
      size_t crlf;
      while ((crlf = buffer.find("\r\n")) == std::string::npos) {
        if (client_.Fill(deadline) != Filled::kData) return std::nullopt;
      }
      // The size is hexadecimal and parsing stops at the first other character, so "1a;x=y" gives
      // 26 and the extension is ignored.
      size_t size = std::stoul(buffer.substr(0, crlf), nullptr, 16);
      buffer.erase(0, crlf + 2);
      // The 2 is the line break after the data. For "5", "hello" and "0" this waits for 7 bytes,
      // appends 5 and removes 7; the chunk of size 0 then takes its final 2 bytes and ends the
      // reply.
      while (buffer.size() < size + 2) {
        if (client_.Fill(deadline) != Filled::kData) return std::nullopt;
      }
      reply.body.append(buffer, 0, size);
      buffer.erase(0, size + 2);
      if (size == 0) return reply;
    }
  }
  if (auto cl = reply.Get("Content-Length")) {
    size_t length = std::stoul(*cl);
    while (buffer.size() < length) {
      if (client_.Fill(deadline) != Filled::kData) return std::nullopt;
    }
    reply.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return reply;
  }
  // Neither length nor chunking: the body runs to the end of the stream.
  while (true) {
    Filled filled = client_.Fill(deadline);
    // Here the close marks the end of the body; any other end gives nullopt, not a partial body.
    if (filled == Filled::kClosed) break;
    if (filled == Filled::kFailed) return std::nullopt;
  }
  reply.body = std::move(buffer);
  buffer.clear();
  return reply;
}

// Data does not end the wait: the loop goes on filling until the stream closes or a fill fails.
bool Connection::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    Filled filled = client_.Fill(deadline);
    if (filled == Filled::kClosed) return true;
    if (filled == Filled::kFailed) return false;
  }
}

// The connection ends with this call, and anything received after the reply goes with it.
std::optional<Reply> Exchange(int port, std::string_view request, bool head_request) {
  auto conn = Connection::Open(port);
  if (!conn || !conn->Send(request)) return std::nullopt;
  return conn->Read(head_request);
}

}  // namespace pixvale::e2e
