/*
 * Holds the steps of one request and its reply that do no socket work of their own. The Exchange
 * carries the state between them: PrepareHead readies its parser, the handler fills its response,
 * and ReplyBuffers builds the head inside it and returns views for the write. ReplyReport reads
 * the outcome at the end of its scope.
 */
#include "pkg/httpserver/internal/exchange.h"

#include <cstdint>
#include <ctime>
#include <exception>
#include <limits>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/verb.hpp>

#include "pkg/httpserver/internal/transfer_coding.h"
#include "pkg/httpserver/internal/wire.h"

namespace pixvale::httpserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::string_view CurrentDate() {
  // Per-thread storage needs no lock. The returned view points into it, so it holds until a call
  // on this thread in another second rewrites the text.
  thread_local std::time_t cached = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != cached) {
    cached = now;
    text = HttpDate(now);
  }
  return text;
}

std::optional<std::string> InvokeHandler(const Handler& handler, Response& response,
                                         const Request& request) {
  try {
    handler(response, request);
    return std::nullopt;
  } catch (const std::exception& e) {
    // The exception ends here as text; whatever the handler had already put into the response
    // stays there.
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown exception");
  }
}

bool IsParseError(const boost::system::error_code& ec) {
  // Beast's HTTP errors share one category, so a single code serves to recognise them all. The two
  // taken out mean that the peer closed the stream.
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

bool ChunkedLast(const RequestParser& parser) {
  const std::optional<std::string_view> last = FinalTransferCoding(parser.transfer_encoding());
  return parser.chunked() && last && beast::iequals(*last, "chunked");
}

void PrepareHead(RequestParser& parser) {
  parser.body_limit(boost::none);
  // Without eager parsing the parser stops after the head, so the route can be chosen before body
  // bytes are consumed.
  parser.eager(false);
  parser.header_limit(std::numeric_limits<std::uint32_t>::max());
}

bool WantsRouteBody(const Exchange& exchange) {
  const Route* route = exchange.route;
  return route != nullptr && route->options.body_limit != 0 && !exchange.parser.is_done();
}

std::array<net::const_buffer, 2> ReplyBuffers(Exchange& exchange) {
  const Response& response = exchange.response;
  exchange.head.reserve(256);
  const ReplyFraming framing{exchange.parser.verb() == http::verb::head, exchange.close,
                             exchange.announce_keep_alive};
  const bool send_body = AppendReplyHead(exchange.head, response, framing, CurrentDate());
  // Both buffers only point into the exchange, which must stay alive and unchanged until the write
  // ends. Without a body the second is empty.
  return {net::buffer(exchange.head),
          send_body ? net::buffer(response.body().data(), response.body().size())
                    : net::const_buffer()};
}

ReplyReport::ReplyReport(Observer* observer, const Exchange& exchange)
    : observer_(observer),
      exchange_(exchange),
      start_(observer != nullptr ? std::chrono::steady_clock::now()
                                 : std::chrono::steady_clock::time_point()) {}

// Route and status are read only now, so the exchange must outlive the report.
ReplyReport::~ReplyReport() {
  if (observer_ == nullptr) return;
  const std::string_view route =
      exchange_.route != nullptr ? std::string_view(exchange_.route->path) : std::string_view();
  observer_->OnReply(route, exchange_.response.status(), std::chrono::steady_clock::now() - start_);
}

}  // namespace pixvale::httpserver
