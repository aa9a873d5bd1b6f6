// Request targets: splitting and decoding, path cleaning, escaping, and the router's redirect
// to the clean path.

#include "pkg/httpserver/request_target.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "pkg/httpserver/httpserver.h"

namespace {

using namespace pixvale;
using fuzz::Require;

// Every element of a clean path is a name: none empty (but a final one after a trailing
// slash), none "." or "..".
bool LooksClean(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  // Starts behind the leading slash. For "/" the loop does not run; for "/a/" it ends after "a",
  // which lets the final empty element pass. "/a//" fails, as an empty element lies between its
  // last two slashes.
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    // After the last element this is one past the size, which ends the loop.
    start = end + 1;
  }
  return true;
}

void CheckCleaning(std::string_view path) {
  const std::string clean = httpserver::CleanPath(path);
  Require(httpserver::CleanPath(clean) == clean, "cleaning twice changes nothing", path);
  Require(LooksClean(clean), "a cleaned path has only named elements", path);
  // The condition covers the whole && chain, so a path that is empty or has no trailing slash
  // passes without a look at `clean`.
  Require(!path.empty() && path.back() == '/' && clean != "/" ? clean.back() == '/' : true,
          "a trailing slash stays", path);
}

// Takes arbitrary bytes as a decoded path. Controls, spaces and bytes from 0x7F up may not appear
// raw, so they have to be percent-encoded.
void CheckEscaping(std::string_view path) {
  const std::string escaped = httpserver::EscapePath(path);
  for (const char c : escaped) {
    Require(c != '?' && c != '#' && static_cast<unsigned char>(c) > 0x20 &&
                static_cast<unsigned char>(c) < 0x7F,
            "an escaped path has no byte that ends or breaks a URL path", path);
  }
  pixvale::result::Result<std::string> decoded = httpserver::PercentDecode(escaped);
  // This also forces "%" itself to be escaped: a path "%41" left as it is would decode to "A".
  Require(decoded && *decoded == path, "decoding undoes escaping", path);
}

// A request for an unclean path is sent to its clean form; following that redirect must not
// redirect again and must keep the query.
void CheckRedirect(std::string_view method, std::string_view target) {
  pixvale::result::Result<httpserver::Target> parsed = httpserver::ParseTarget(method, target);
  if (!parsed) return;
  // Targets in other forms, such as the host and port of a CONNECT, have no such simple split and
  // skip these two checks.
  if (!target.empty() && target[0] == '/') {
    // The split comes before the decoding and at the first "?": "/a?b?c" has the path "/a" and the
    // query "b?c", while "/a%3Fb" is all path and decodes to "/a?b".
    const std::size_t q = target.find('?');
    pixvale::result::Result<std::string> path = httpserver::PercentDecode(target.substr(0, q));
    Require(path && *path == parsed->path, "the path is the decoded part before \"?\"", target);
    Require(parsed->query == (q == std::string_view::npos ? "" : target.substr(q + 1)),
            "the query is the raw part after \"?\"", target);
  }
  httpserver::Request request;
  request.set_method(std::string(method));
  request.set_target(std::string(target));
  request.set_path(parsed->path);
  request.set_query(parsed->query);
  // No route is registered, so a 301 can come only from the router's own path cleaning.
  const httpserver::Router router;
  httpserver::Response response;
  router.Resolve(request, response);
  if (response.status() != 301) return;
  const std::string location(response.Header("Location").value_or(""));
  pixvale::result::Result<httpserver::Target> followed = httpserver::ParseTarget("GET", location);
  Require(followed.has_value(), "the redirect names a valid target", target);
  // Both sides are decoded paths, so this catches a Location that was not escaped: for the clean
  // path "/a/b?c" a raw copy would parse as "/a/b" with the query "c".
  Require(followed->path == httpserver::CleanPath(parsed->path),
          "the redirect names the clean path", target);
  Require(followed->query == parsed->query, "the redirect keeps the query", target);
  // Built from the parsed Location, as a client's next request would be, with GET whatever the
  // first method was.
  httpserver::Request next;
  next.set_method("GET");
  next.set_target(location);
  next.set_path(followed->path);
  next.set_query(followed->query);
  httpserver::Response again;
  router.Resolve(next, again);
  Require(again.status() != 301, "the clean path is not redirected again", target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  CheckCleaning(text);
  CheckEscaping(text);
  CheckRedirect("GET", text);
  // The method is an input of ParseTarget, so the same text is tried under CONNECT as well.
  CheckRedirect("CONNECT", text);
  return 0;
}
