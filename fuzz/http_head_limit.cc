// The head limit: whatever the shape of a request head, one of exactly the limit is read and
// one a byte longer is answered 431. The input is a request; its head is grown to both sizes by
// header lines of padding, as many as the input's last byte says, and sent on its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/loopback.h"
#include "fuzz/strict_http.h"
#include "pkg/httpserver/httpserver.h"
#include "pkg/httpserver/limits.h"

namespace {

using namespace pixvale;
using fuzz::Require;

// `head` (ending in its empty line) grown to `size` bytes by `lines` header lines before the
// empty line; empty when even the shortest padding lines do not fit.
std::string Grown(std::string_view head, std::size_t size, std::size_t lines) {
  const std::string_view name = "X-Pad: ";
  const std::size_t frame = name.size() + 2;  // name and line end of one padding line
  const std::size_t body = head.size() - 2;   // the head without its empty line
  if (size < body + 2 + lines * (frame + 1)) return {};
  std::size_t values = size - body - 2 - lines * frame;
  std::string grown(head.substr(0, body));
  grown.reserve(size);
  for (std::size_t i = 0; i < lines; ++i) {
    const std::size_t take = i + 1 == lines ? values : values / (lines - i);
    values -= take;
    grown += name;
    grown.append(take, 'a');
    grown += "\r\n";
  }
  grown += "\r\n";
  return grown;
}

int FirstStatus(std::uint16_t port, std::string_view wire) {
  const std::string replies = fuzz::Exchange(port, wire);
  std::string_view rest = replies;
  Require(!rest.empty(), "a head of the limit's size gets an answer", wire.substr(0, 200));
  for (;;) {
    const fuzz::Reply reply = fuzz::TakeReply(rest, false);
    if (reply.status >= 200) return reply.status;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::uint16_t port =
      fuzz::StartLoopbackServer(std::make_shared<httpserver::Router>());
  if (size == 0) return 0;
  const std::string_view wire = fuzz::Text(data, size - 1);
  const std::vector<fuzz::Message> messages = fuzz::StrictReading(wire);
  if (messages.empty() || messages.front().head_end == 0) return 0;
  const std::string_view head = wire.substr(0, messages.front().head_end);
  // A GET without a body: the reply then needs nothing of the head's framing.
  if (!head.starts_with("GET ") || messages.front().length || messages.front().chunked) return 0;
  const std::size_t lines = 1 + data[size - 1] % 64;

  const std::string fits = Grown(head, httpserver::kHeadLimit, lines);
  if (fits.empty()) return 0;
  const int fits_status = FirstStatus(port, fits);
  Require(fits_status != 431, "a head of exactly the limit is read", head);
  // A head the server refuses for what it says may be refused before its end is seen.
  if (fits_status == 400) return 0;
  const std::string over = Grown(head, httpserver::kHeadLimit + 1, lines);
  Require(FirstStatus(port, over) == 431, "a head one byte over the limit is answered 431", head);
  return 0;
}
