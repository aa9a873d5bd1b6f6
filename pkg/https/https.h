#pragma once

// A small HTTPS client for talking to peers such as an identity provider: one request at a
// time, TLS always verified (chain and host name), each request bounded in time and size.
// Nothing of Asio or OpenSSL shows here.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/result/result.h"

namespace pixvale::https {

struct Options {
  // PEM certificates trusted besides the system's store; empty for the system's store alone.
  std::string ca_file;
  // The whole request, from resolving the name to the last body byte.
  std::chrono::milliseconds timeout{10000};
  // The most body bytes read; a longer reply fails.
  std::size_t body_limit = 1024 * 1024;
};

struct Header {
  std::string name;
  std::string value;
};

struct Reply {
  int status = 0;
  std::string content_type;
  std::string body;
};

// Thread-safe: requests from many threads at once share the trust store. Each request blocks the
// calling thread (it runs its own event loop there), so call it only where waiting is allowed.
class Client {
 public:
  // kInvalidArgument when the CA file cannot be read, kInternal when TLS cannot be set up.
  static result::Result<Client> New(const Options& options);

  // GET `url` (an https URL). kInvalidArgument for a URL that is not https or malformed;
  // kUnavailable when the peer cannot be reached, its certificate is refused, time runs out
  // or the reply is malformed or too long. Any status is a Reply.
  result::Result<Reply> Get(std::string_view url, const std::vector<Header>& headers = {}) const;
  // POST `body` of `content_type` to `url`, with the same failures.
  result::Result<Reply> Post(std::string_view url, std::string_view content_type,
                             std::string_view body, const std::vector<Header>& headers = {}) const;

 private:
  struct State;
  explicit Client(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  result::Result<Reply> Send(bool post, std::string_view url, std::string_view content_type,
                             std::string_view body, const std::vector<Header>& headers) const;

  std::shared_ptr<const State> state_;
};

// Whether `url` is an absolute https URL with a host; what Client accepts.
bool IsHttpsURL(std::string_view url);

}  // namespace pixvale::https
