#include "fuzz/strict_http.h"

#include <cctype>

#include "fuzz/check.h"
#include "pkg/httpserver/ascii.h"
#include "pkg/textio/ascii.h"

namespace pixvale::fuzz {
namespace {

using httpserver::ascii::IsToken;
using httpserver::ascii::IsTokenChar;
using textio::EqualsIgnoreCase;

bool IsFieldValueChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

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

// Field lines up to the empty line; false for a malformed line. A line that starts with white
// space (an obsolete fold) continues the field before it, joined by one space, as a server
// may read it instead of refusing it.
bool FieldLines(std::string_view wire, std::size_t& pos, std::vector<httpserver::Field>& fields,
                bool& incomplete) {
  for (;;) {
    std::string_view line;
    if (!Line(wire, pos, line, incomplete)) return false;
    if (line.empty()) return true;
    if (line.front() == ' ' || line.front() == '\t') {
      if (fields.empty()) return false;
      for (const char c : line) {
        if (!IsFieldValueChar(static_cast<unsigned char>(c))) return false;
      }
      std::string& value = fields.back().value;
      value = std::string(TrimOWS(value + " " + std::string(TrimOWS(line))));
      continue;
    }
    httpserver::Field field;
    if (!FieldLine(line, field)) return false;
    fields.push_back(std::move(field));
  }
}

// A transfer-coding list: elements separated by commas, each a token with parameters; empty
// elements are allowed. Returns the last coding's name, or nullopt when the list is malformed.
std::optional<std::string> LastCoding(std::string_view list) {
  std::optional<std::string> last;
  for (std::string_view element : Split(list, ',')) {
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
      for (const std::string_view part : Split(field.value, ',')) {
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

}  // namespace

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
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
    message.head_end = pos;
    if (!Framing(message, version == "HTTP/1.0")) break;
    message.framed = true;
    if (message.chunked) {
      // A malformed body ends the stream like an incomplete one.
      if (!ChunkedBody(wire, pos, message, incomplete)) break;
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

}  // namespace pixvale::fuzz
