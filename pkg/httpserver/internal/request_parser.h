#pragma once

// The request-head parser of the server: fills a Request straight from the wire.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/optional.hpp>

#include "pkg/httpserver/httpserver.h"

namespace pixvale::httpserver {

// Fills a Request straight from the wire. Beast's own fields container cannot hold a value
// over 64 KiB (it throws), while heads up to the head limit must parse.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  Request& request() { return request_; }
  std::string& body() { return body_; }
  unsigned version() const { return version_; }
  boost::beast::http::verb verb() const { return verb_; }
  std::size_t hosts() const { return hosts_; }
  bool has_transfer_encoding() const { return has_transfer_encoding_; }
  // Every Transfer-Encoding value, joined with ", " as one list.
  const std::string& transfer_encoding() const { return transfer_encoding_; }
  bool expects_continue() const { return expects_continue_; }
  // Whether body bytes are kept (for the handler) or dropped as they arrive.
  void keep_body(bool keep) { keep_body_ = keep; }

 private:
  static std::string_view TrimWhiteSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }

  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view method_str,
                       boost::beast::string_view target, int version,
                       boost::system::error_code& ec) override {
    verb_ = method;
    version_ = static_cast<unsigned>(version);
    request_.set_method(std::string(method_str));
    request_.set_target(std::string(target));
    ec = {};
  }
  void on_response_impl(int, boost::beast::string_view, int,
                        boost::system::error_code& ec) override {
    ec = boost::beast::http::error::bad_version;  // never called for requests
  }
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, boost::system::error_code& ec) override {
    ec = {};
    // Fields of a chunked body's trailer: a proxy may drop or keep them, so they never count
    // as the request's headers.
    if (is_header_done()) return;
    const std::string_view trimmed = TrimWhiteSpace(std::string_view(value.data(), value.size()));
    if (name == boost::beast::http::field::host) ++hosts_;
    if (name == boost::beast::http::field::transfer_encoding) {
      if (has_transfer_encoding_) transfer_encoding_ += ", ";
      transfer_encoding_.append(trimmed);
      has_transfer_encoding_ = true;
    }
    if (name == boost::beast::http::field::expect &&
        boost::beast::iequals(trimmed, "100-continue")) {
      expects_continue_ = true;
    }
    request_.AddHeader(std::string(name_string), std::string(trimmed));
  }
  void on_header_impl(boost::system::error_code& ec) override { ec = {}; }
  void on_body_init_impl(const boost::optional<std::uint64_t>&,
                         boost::system::error_code& ec) override {
    ec = {};
  }
  std::size_t on_body_impl(boost::beast::string_view bytes,
                           boost::system::error_code& ec) override {
    if (keep_body_) body_.append(bytes.data(), bytes.size());
    ec = {};
    return bytes.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                            boost::system::error_code& ec) override {
    ec = {};
  }
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view bytes,
                                 boost::system::error_code& ec) override {
    return on_body_impl(bytes, ec);
  }
  void on_finish_impl(boost::system::error_code& ec) override { ec = {}; }

  Request request_;
  std::string body_;
  unsigned version_ = 0;
  boost::beast::http::verb verb_ = boost::beast::http::verb::unknown;
  std::size_t hosts_ = 0;
  bool has_transfer_encoding_ = false;
  std::string transfer_encoding_;
  bool expects_continue_ = false;
  bool keep_body_ = false;
};

}  // namespace pixvale::httpserver
