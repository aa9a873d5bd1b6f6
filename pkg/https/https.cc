/*
 * Sends one HTTPS request per call and blocks until the reply, an error or the deadline. Send
 * parses the URL into a Target, builds the request and runs the coroutine Exchange on an event
 * loop local to the call. Exchange resolves, connects, does the TLS handshake, writes and reads in
 * that order, and returns at the first step that fails. Calls share only the State made by
 * Client::New, which holds the options and the TLS context with its trusted certificates.
 */
#include "pkg/https/https.h"

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <openssl/ssl.h>

// g++ 12 reports Asio's coroutine frame allocator (operator new/delete of awaitable_frame_base)
// as mismatched once optimising; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pixvale::https {

namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using net::ip::tcp;

// Makes each awaited operation return its error_code as the first element of a tuple instead of
// throwing, so Exchange can turn it into a result with the name of the step.
constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

struct Target {
  std::string host;       // as resolved and verified: a name or an address without brackets
  std::string port;       // "443" when none was given
  std::string authority;  // the Host header
  std::string path;       // path and query, "/" at least
};

// The parsed view points into `url`, so each piece is copied into Target's own strings. The
// absolute-URI grammar has no fragment, so a URL with "#..." is refused, as is one with user
// information.
result::Result<Target> ParseTarget(std::string_view url) {
  boost::system::result<boost::urls::url_view> parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || parsed->scheme_id() != boost::urls::scheme::https || !parsed->has_authority() ||
      parsed->encoded_host().empty() || parsed->has_userinfo()) {
    return result::Error{result::Errc::kInvalidArgument, "not an https URL"};
  }
  if (parsed->has_port() && (parsed->port().empty() || parsed->port_number() == 0)) {
    return result::Error{result::Errc::kInvalidArgument, "not an https URL"};
  }
  Target target;
  target.host = parsed->host_address();
  target.port = parsed->has_port() ? std::string(parsed->port()) : "443";
  target.authority = parsed->encoded_host_and_port();
  target.path = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) target.path.append("?").append(parsed->encoded_query());
  return target;
}

result::Error Unavailable(std::string_view step, const error_code& ec) {
  return result::Error{result::Errc::kUnavailable,
                       std::string(step).append(": ").append(ec.message())};
}

using Request = http::request<http::string_body>;

// The parameters are references kept in the coroutine's frame, so they must outlive it. Send
// declares the loop after the target and the request, which means that the loop, and any suspended
// frame with it, is destroyed before them.
net::awaitable<result::Result<Reply>> Exchange(ssl::context& context, const Target& target,
                                               const Request& request, std::size_t body_limit) {
  const net::any_io_executor executor = co_await net::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(target.host, target.port, kNoThrow);
  if (resolve_ec) co_return Unavailable("resolving " + target.host, resolve_ec);

  ssl::stream<tcp::socket> stream(executor, context);
  // Server name indication for names only; the certificate is checked against either.
  error_code not_address;
  (void)net::ip::make_address(target.host, not_address);
  // SSL_set_tlsext_host_name itself, without the macro's C cast.
  if (not_address &&
      SSL_ctrl(stream.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
               const_cast<char*>(target.host.c_str())) != 1) {
    co_return result::Error{result::Errc::kInternal, "setting the server name failed"};
  }
  // Both settings must be in place before the handshake. verify_peer makes the handshake fail on a
  // chain that does not lead to a trusted certificate, and the callback adds the check that the
  // certificate is for this host.
  stream.set_verify_mode(ssl::verify_peer);
  stream.set_verify_callback(ssl::host_name_verification(target.host));

  // Tries the resolved endpoints in turn until one accepts; the error is reported only when none
  // does.
  auto [connect_ec, endpoint] =
      co_await net::async_connect(stream.lowest_layer(), endpoints, kNoThrow);
  if (connect_ec) co_return Unavailable("connecting to " + target.authority, connect_ec);
  auto [handshake_ec] = co_await stream.async_handshake(ssl::stream_base::client, kNoThrow);
  if (handshake_ec) co_return Unavailable("TLS with " + target.authority, handshake_ec);

  auto [write_ec, written] = co_await http::async_write(stream, request, kNoThrow);
  if (write_ec) co_return Unavailable("sending to " + target.authority, write_ec);

  beast::flat_buffer buffer;
  // The explicit parser is there for its limits, which must be set before the read starts. Both
  // bound the memory a peer can make this call use.
  http::response_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(body_limit);
  auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, kNoThrow);
  // Told apart from other read errors to give a message of its own, though the code is
  // kUnavailable as well.
  if (read_ec == http::error::body_limit) {
    co_return result::Error{result::Errc::kUnavailable,
                            "reply of " + target.authority + " too long"};
  }
  if (read_ec) co_return Unavailable("reading from " + target.authority, read_ec);
  const http::response<http::string_body>& response = parser.get();
  Reply reply;
  reply.status = static_cast<int>(response.result_int());
  reply.content_type = std::string(response[http::field::content_type]);
  reply.body = response.body();
  // No TLS close: the reply is complete and read, and some peers never answer one.
  co_return reply;
}

// Exchange's outcome into `outcome`, which then holds a value.
net::awaitable<void> ExchangeInto(ssl::context& context, const Target& target,
                                  const Request& request, std::size_t body_limit,
                                  std::optional<result::Result<Reply>>& outcome) {
  outcome = co_await Exchange(context, target, request, body_limit);
}

}  // namespace

// Held through a pointer to const and shared by copies of a Client. The context is mutable because
// making a stream needs a non-const reference to it, even from the const Get and Post.
struct Client::State {
  Options options;
  // Configured once; OpenSSL makes the streams of concurrent requests from it safely.
  mutable ssl::context context{ssl::context::tls_client};
};

result::Result<Client> Client::New(const Options& options) {
  auto state = std::make_shared<State>();
  state->options = options;
  error_code ec;
  // With these versions switched off, a peer must speak TLS 1.2 or newer.
  state->context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                 ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                                 ssl::context::no_tlsv1_1,
                             ec);
  if (ec) return result::Error{result::Errc::kInternal, "TLS options: " + ec.message()};
  state->context.set_default_verify_paths(ec);
  if (ec) return result::Error{result::Errc::kInternal, "system CA store: " + ec.message()};
  // Adds to the system's certificates loaded above and does not replace them. A bad file is the
  // caller's mistake, hence kInvalidArgument where the steps before give kInternal.
  if (!options.ca_file.empty()) {
    state->context.load_verify_file(options.ca_file, ec);
    if (ec) {
      return result::Error{result::Errc::kInvalidArgument,
                           "CA file " + options.ca_file + ": " + ec.message()};
    }
  }
  return Client(std::move(state));
}

result::Result<Reply> Client::Get(std::string_view url, const std::vector<Header>& headers) const {
  return Send(false, url, {}, {}, headers);
}

result::Result<Reply> Client::Post(std::string_view url, std::string_view content_type,
                                   std::string_view body,
                                   const std::vector<Header>& headers) const {
  return Send(true, url, content_type, body, headers);
}

result::Result<Reply> Client::Send(bool post, std::string_view url, std::string_view content_type,
                                   std::string_view body,
                                   const std::vector<Header>& headers) const {
  result::Result<Target> target = ParseTarget(url);
  if (!target) return target.error();

  // 11 is Beast's notation for HTTP/1.1.
  Request request(post ? http::verb::post : http::verb::get, target->path, 11);
  request.set(http::field::host, target->authority);
  request.set(http::field::user_agent, "pixvale");
  request.set(http::field::accept, "application/json");
  request.set(http::field::connection, "close");
  // set() replaces a field of the same name, so a caller's header overrides the defaults above.
  // For a POST, the content_type argument is set afterwards and wins over a Content-Type given
  // here.
  for (const Header& header : headers) request.set(header.name, header.value);
  if (post) {
    request.set(http::field::content_type, content_type);
    request.body() = std::string(body);
  }
  // Derives Content-Length from the body, so it has to come after the body is set.
  request.prepare_payload();

  // A loop of this request's own on the calling thread: the deadline covers every step, and
  // whatever is still pending then is dropped with the loop.
  net::io_context loop(1);
  // Stays empty until Exchange has returned, which is how a timeout is told from an error that
  // Exchange reported.
  std::optional<result::Result<Reply>> outcome;
  bool failed = false;
  auto done = [&failed](const std::exception_ptr& failure) { failed = failure != nullptr; };
  net::co_spawn(
      loop, ExchangeInto(state_->context, *target, request, state_->options.body_limit, outcome),
      done);
  // Returns as soon as the loop has no work left, so a quick reply does not wait out the timeout.
  loop.run_for(state_->options.timeout);
  if (failed) return result::Error{result::Errc::kInternal, "request failed unexpectedly"};
  if (!outcome) {
    return result::Error{result::Errc::kUnavailable,
                         "no complete reply from " + target->authority + " in time"};
  }
  return std::move(*outcome);
}

bool IsHttpsURL(std::string_view url) { return ParseTarget(url).has_value(); }

}  // namespace pixvale::https
