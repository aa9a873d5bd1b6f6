#pragma once

#include <string>
#include <string_view>

#include "pkg/httpserver/httpserver.h"

namespace pixvale::api {

// The reply envelopes {"error":message} and {"success":message} plus a line feed, as
// application/json with X-Content-Type-Options: nosniff. They send the status, so a handler
// adds its cookies first and calls one of these last.
void errorJSON(httpserver::Response& w, std::string_view message, int status);
void successJSON(httpserver::Response& w, std::string_view message, int status);

// The plain-text error reply: message and a line feed as text/plain.
using httpserver::PlainTextError;

// Appends `text` as a quoted JSON string. Besides the mandatory escapes it writes <, >, &,
// U+2028 and U+2029 as \u escapes, and every byte that starts no valid UTF-8 sequence as \ufffd,
// so the result is safe inside HTML and JavaScript.
void AppendJSONString(std::string& out, std::string_view text);

}  // namespace pixvale::api
