// The Cookie header: the input is the cookie name looked up, then the values of the Cookie
// headers, each part ended by a NUL byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "pkg/httpserver/ascii.h"
#include "pkg/httpserver/cookies.h"
#include "pkg/httpserver/httpserver.h"

namespace {

using namespace pixvale;
using fuzz::Require;

bool IsCookieOctet(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7F && c != '"' && c != ',' && c != ';' && c != '\\';
}

httpserver::Request WithCookies(const std::vector<std::string_view>& values) {
  httpserver::Request request;
  for (const std::string_view value : values) request.AddHeader("Cookie", std::string(value));
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> parts = fuzz::Split(fuzz::Text(data, size), '\0');
  const std::string_view name = parts.front();
  std::vector<std::string_view> headers(parts.begin() + 1, parts.end());

  const httpserver::Request request = WithCookies(headers);
  const std::optional<std::string_view> value = httpserver::Cookie(request, name);
  if (value) {
    for (const char c : *value) Require(IsCookieOctet(c), "a cookie value holds cookie octets");
    bool inside = false;
    for (const std::string_view header : headers) {
      inside = inside || header.find(*value) != std::string_view::npos;
    }
    Require(inside, "a cookie value comes from a header", *value);
  }
  if (!httpserver::ascii::IsToken(name)) {
    Require(!value.has_value(), "a name that is no token names no cookie", name);
    return 0;
  }

  // The first pair of the name decides: one sent before the others wins, one sent after them
  // changes nothing.
  const std::string sentinel = "s3nt1n3l";
  const std::string pair = std::string(name) + "=" + sentinel;
  std::vector<std::string_view> before{pair};
  before.insert(before.end(), headers.begin(), headers.end());
  Require(httpserver::Cookie(WithCookies(before), name) == sentinel,
          "a pair in an earlier header wins", name);
  std::vector<std::string_view> after = headers;
  after.push_back(pair);
  Require(httpserver::Cookie(WithCookies(after), name) == value.value_or(sentinel),
          "a pair in a later header only fills in", name);
  return 0;
}
