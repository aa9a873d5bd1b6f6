#include "pkg/httpserver/internal/request_head.h"

#include <algorithm>
#include <string>
#include <utility>

#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

#include "pkg/httpserver/limits.h"
#include "pkg/httpserver/request_target.h"

namespace pixvale::httpserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

// Feeds the parser what the buffer holds and what the socket has at once, until the head is
// complete; nullopt when the socket has nothing more yet (the caller waits for it and calls
// again). Every byte of the head counts against kHeadLimit (`consumed` keeps the count between
// calls): the parser's own limit applies only to what it has not yet consumed, so it would move
// with the number of header lines.
std::optional<error_code> TakeHeadBytes(Socket& socket, RequestParser& parser,
                                        beast::flat_buffer& buffer, std::size_t& consumed) {
  for (;;) {
    if (buffer.size() > 0) {
      error_code ec;
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      consumed += used;
      if (parser.is_header_done()) {
        return consumed > kHeadLimit ? error_code(http::error::header_limit) : error_code();
      }
      if (ec && ec != http::error::need_more) return ec;
    }
    if (consumed + buffer.size() > kHeadLimit) return error_code(http::error::header_limit);
    // Never more than one byte past the limit, so that a long head is not read in full.
    const std::size_t room = kHeadLimit + 1 - consumed - buffer.size();
    const auto space = buffer.prepare(std::min(room, beast::read_size(buffer, kReadChunk)));
    error_code ec;
    const std::size_t n = socket.read_some(space, ec);
    if (ec == net::error::would_block) return std::nullopt;
    if (ec == net::error::eof) {
      return (parser.got_some() || buffer.size() > 0) ? http::error::partial_message
                                                      : http::error::end_of_stream;
    }
    if (ec) return ec;
    buffer.commit(n);
  }
}

// Checks what the parser leaves to us (version, Host, framing, target) once the head has been
// read with `ec`, and fills in the rest of the request.
HeadCheck CheckHead(Exchange& exchange, const error_code& ec, const AcceptedSocket& conn) {
  if (ec == http::error::header_limit) return HeadCheck::kTooLarge;
  if (ec) return IsParseError(ec) ? HeadCheck::kBadRequest : HeadCheck::kDrop;
  RequestParser& parser = exchange.parser;
  Request& request = parser.request();
  const unsigned version = parser.version();
  const std::size_t hosts = parser.hosts();
  // Without chunked as the final coding of a valid list the body length of a request cannot be
  // known, or a proxy in front could read it otherwise.
  const bool unframed = parser.has_transfer_encoding() && !ChunkedLast(parser);
  result::Result<Target> target = ParseTarget(request.method(), request.target());
  if (version < 10 || version >= 20 || hosts > 1 || (version >= 11 && hosts == 0) || unframed ||
      !target) {
    return HeadCheck::kBadRequest;
  }
  request.set_path(std::move(target->path));
  request.set_query(std::move(target->query));
  request.set_remote_address(conn.remote);
  request.set_peer_ip(conn.peer_ip);
  exchange.continue_expected = version >= 11 && parser.expects_continue();
  // HTTP/1.0 has no chunked coding: a peer of that version may frame the body otherwise, so
  // nothing after it is trusted.
  exchange.close = !parser.keep_alive() || (version == 10 && parser.has_transfer_encoding());
  exchange.announce_keep_alive = version == 10 && !exchange.close;
  return HeadCheck::kServe;
}

}  // namespace pixvale::httpserver
