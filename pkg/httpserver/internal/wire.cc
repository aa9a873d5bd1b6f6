/*
 * Turns replies into the bytes of an HTTP/1.1 message. For a handler's response only the head is
 * appended to the caller's string, and the result tells whether the body must be sent after it; an
 * error reply of the server is built whole, body included. Header names from a handler must be
 * tokens and their values lose their line breaks, so one field can't become two lines.
 */
#include "pkg/httpserver/internal/wire.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "pkg/httpserver/ascii.h"
#include "pkg/textio/ascii.h"

namespace pixvale::httpserver {
namespace {

// Header names compare without regard to ASCII case.
using ascii::IsToken;
using textio::EqualsIgnoreCase;

// Line breaks and NULs become spaces; the runs between them are appended whole.
void AppendValue(std::string& out, std::string_view value) {
  // Start of the stretch not yet copied. For "a", CR, LF, "b" it moves from 0 to 2 to 3, and the
  // output is "a", two spaces and "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r' || c == '\n' || c == '\0') {
      out.append(value.data() + run, i - run);
      out.push_back(' ');
      run = i + 1;
    }
  }
  out.append(value.data() + run, value.size() - run);
}

// Cleans the value only; the name is written as it is, so it must already be known to be a token.
void AppendHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  AppendValue(out, value);
  out.append("\r\n");
}

// A header the server makes itself, whose value holds no line break to look for.
void AppendOwnHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

// 1xx and 204 replies carry neither a body nor Content-Length; 304 carries no body either.
bool StatusAllowsBody(int status) { return !(status / 100 == 1 || status == 204 || status == 304); }

}  // namespace

std::string ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      // Keeps the phrase from being empty for a code not listed: 418 gives "status code 418".
      return "status code " + std::to_string(status);
  }
}

// Builds the fixed date form of HTTP, always in GMT, such as "Thu, 01 Jan 1970 00:00:00 GMT" for
// 0. The names come from the tables here, so the process locale has no effect. That same text is
// the fallback when the time can't be converted.
std::string HttpDate(std::time_t when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  if (gmtime_r(&when, &tm) == nullptr) return "Thu, 01 Jan 1970 00:00:00 GMT";
  auto two = [](int v) {
    std::string s(2, '0');
    s[0] = static_cast<char>('0' + (v / 10) % 10);
    s[1] = static_cast<char>('0' + v % 10);
    return s;
  };
  std::string out;
  // The length of the result for a year of four digits.
  out.reserve(29);
  out += kDays[tm.tm_wday % 7];
  out += ", ";
  out += two(tm.tm_mday);
  out += ' ';
  out += kMonths[tm.tm_mon % 12];
  out += ' ';
  out += std::to_string(tm.tm_year + 1900);
  out += ' ';
  out += two(tm.tm_hour);
  out += ':';
  out += two(tm.tm_min);
  out += ':';
  out += two(tm.tm_sec);
  out += " GMT";
  return out;
}

bool AppendReplyHead(std::string& out, const Response& response, const ReplyFraming& framing,
                     std::string_view date) {
  int status = response.status();
  // A status line needs three digits, so 42 or 1000 goes out as 500. This comes first because the
  // phrase and the body rule below must follow the status really sent.
  if (status < 100 || status > 999) status = 500;
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += ReasonPhrase(status);
  out += "\r\n";
  bool has_date = false;
  // Fields keep their order and repeated names are each written, as headers like Set-Cookie need.
  // One whose name is not a token is left out whole.
  for (const Field& f : response.fields()) {
    // The server owns the framing headers.
    if (!IsToken(f.name) || EqualsIgnoreCase(f.name, "Content-Length") ||
        EqualsIgnoreCase(f.name, "Transfer-Encoding") || EqualsIgnoreCase(f.name, "Connection")) {
      continue;
    }
    // A Date set by the handler is kept, and the server's is then not added.
    if (EqualsIgnoreCase(f.name, "Date")) has_date = true;
    AppendHeader(out, f.name, f.value);
  }
  if (!has_date) AppendOwnHeader(out, "Date", date);
  const bool body_allowed = StatusAllowsBody(status);
  // Written for an empty body too, as 0, so the client knows that the reply ends with its head. A
  // reply to HEAD also carries the size, though its body is not sent.
  if (body_allowed) {
    AppendOwnHeader(out, "Content-Length", std::to_string(response.body().size()));
  }
  // Closing wins when both flags are set. With neither there is no Connection header, which in
  // HTTP/1.1 means the connection stays open.
  if (framing.close) {
    AppendOwnHeader(out, "Connection", "close");
  } else if (framing.keep_alive) {
    AppendOwnHeader(out, "Connection", "keep-alive");
  }
  out += "\r\n";
  // The body itself is not appended here; true asks the caller to send it after the head.
  return body_allowed && !framing.head_request && !response.body().empty();
}

// A complete reply that tells the client the connection closes. Content-Length and the text are
// written for whatever status is given, so it must be one that carries a body.
std::string ServerErrorReply(int status, std::string_view text, std::string_view date) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + ' ' + ReasonPhrase(status) + "\r\n";
  AppendHeader(out, "Content-Type", "text/plain; charset=utf-8");
  AppendHeader(out, "Date", date);
  AppendHeader(out, "Content-Length", std::to_string(text.size()));
  AppendHeader(out, "Connection", "close");
  out += "\r\n";
  out.append(text);
  return out;
}

}  // namespace pixvale::httpserver
