#pragma once

// The bytes of replies on the wire; free of Asio and Beast.

#include <ctime>
#include <string>
#include <string_view>

#include "pkg/httpserver/httpserver.h"

namespace pixvale::httpserver {

struct ReplyFraming {
  bool head_request = false;  // the request was HEAD: no body follows the head
  bool close = false;         // announce "Connection: close"
  bool keep_alive = false;    // announce "Connection: keep-alive" (an HTTP/1.0 client asked)
};

// Appends the status line and header block of `response`, adding Date (unless the handler set
// one), Content-Length and Connection. Header names that are not tokens are dropped and line
// breaks in values become spaces, so a handler cannot split the reply. Returns whether the body
// is to be sent after the head.
bool AppendReplyHead(std::string& out, const Response& response, const ReplyFraming& framing,
                     std::string_view date);

// The standard reason phrase of `status`, or "status code N" for an unknown one.
std::string ReasonPhrase(int status);

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") for `when`.
std::string HttpDate(std::time_t when);

// A complete closing reply for errors the server answers itself (400, 431): the text is the
// whole body.
std::string ServerErrorReply(int status, std::string_view text, std::string_view date);

}  // namespace pixvale::httpserver
