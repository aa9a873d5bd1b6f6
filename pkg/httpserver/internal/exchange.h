#pragma once

// One request and its reply on a connection, and what a connection decides from them alone:
// how the parser is set for a head, whether the route still reads a body, the reply's bytes,
// running the handler, and the report to the observer.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include "pkg/httpserver/httpserver.h"
#include "pkg/httpserver/internal/request_parser.h"

namespace pixvale::httpserver {

// One request and its reply, from the head to the last byte written.
struct Exchange {
  RequestParser parser;
  Response response;
  // The reply's status line and headers, kept here for a write that has to wait.
  std::string head;
  const Route* route = nullptr;
  // What the handler threw, when it did.
  std::optional<std::string> failure;
  bool continue_expected = false;
  bool continue_sent = false;
  bool close = false;
  bool announce_keep_alive = false;
};

// The Date header's value for now, formatted once a second per thread.
std::string_view CurrentDate();

// Runs a handler; a handler that throws yields the failure's text.
std::optional<std::string> InvokeHandler(const Handler& handler, Response& response,
                                         const Request& request);

// A malformed request (answered with 400), as against the peer going away.
bool IsParseError(const boost::system::error_code& ec);

// The request's transfer codings are a valid list ending in chunked.
bool ChunkedLast(const RequestParser& parser);

// Gets the parser ready for a head. Body limits are the route's business, decided once the
// head is known.
void PrepareHead(RequestParser& parser);

// The route reads a body and the request has one still to come.
bool WantsRouteBody(const Exchange& exchange);

// The reply's head (built into the exchange) and body, as they go on the wire.
std::array<boost::asio::const_buffer, 2> ReplyBuffers(Exchange& exchange);

// Tells the observer, if any, of an exchange's reply when it goes out of scope.
class ReplyReport {
 public:
  ReplyReport(Observer* observer, const Exchange& exchange);
  ~ReplyReport();
  ReplyReport(const ReplyReport&) = delete;
  ReplyReport& operator=(const ReplyReport&) = delete;

 private:
  Observer* const observer_;
  const Exchange& exchange_;
  const std::chrono::steady_clock::time_point start_;
};

}  // namespace pixvale::httpserver
