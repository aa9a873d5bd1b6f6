/*
 * Chooses the handler for a request by its decoded path. A path that is not in clean form is first
 * answered with a redirect to the clean one; otherwise an exact route wins over a prefix route,
 * and a 404 is written when neither matches. Routes live in plain vectors without a lock, so
 * registration must not overlap with serving.
 */
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/httpserver/httpserver.h"
#include "pkg/httpserver/request_target.h"

namespace pixvale::httpserver {
namespace {

// True when CleanPath would return `path` unchanged; spares the common case an allocation.
bool IsClean(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  std::size_t start = 1;
  // The bound includes path.size() so that the empty element after a trailing slash is visited
  // too: for "/a/" the last pass has start and end both 3 and is accepted, whereas "/a//b" fails
  // at its inner empty element.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    // An empty element is fine only at the end: the trailing slash.
    if (element.empty() ? end != path.size() : (element == "." || element == "..")) return false;
    start = end + 1;
  }
  return true;
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

// The clean path is in decoded form, so it is escaped again for the header, while the query is
// appended as it stands: a clean path "/a b" with query "x=1" gives "/a%20b?x=1".
void Redirect(const Request& request, Response& response, const std::string& clean) {
  std::string location = EscapePath(clean);
  if (!request.query().empty()) {
    location += '?';
    location += request.query();
  }
  // HEAD gets the body too: the server sends only its length, the one GET would have.
  const bool html = request.method() == "GET" || request.method() == "HEAD";
  if (html) response.SetHeader("Content-Type", "text/html; charset=utf-8");
  std::string body;
  if (html) {
    body = "<a href=\"";
    // Must come before `location` is moved into the header below. Only this copy is HTML-escaped.
    AppendHtmlEscaped(body, location);
    body += "\">Moved Permanently</a>.\n\n";
  }
  response.SetHeader("Location", std::move(location));
  response.WriteHeader(301);
  if (!body.empty()) response.Write(body);
}

}  // namespace

// Registering the same path again replaces the route in place, so the last handler wins and the
// path keeps its position in Paths().
void Router::Handle(std::string path, Handler handler, RouteOptions options) {
  for (auto& [registered, route] : routes_) {
    if (registered == path) {
      route = Route{std::move(handler), options, path};
      return;
    }
  }
  Route route{std::move(handler), options, path};
  routes_.emplace_back(std::move(path), std::move(route));
}

// Equal prefixes are both kept, and the stable sort leaves the earlier one in front, so here the
// first registration wins.
void Router::HandlePrefix(std::string prefix, Handler handler, RouteOptions options) {
  Route route{std::move(handler), options, prefix};
  prefix_routes_.emplace_back(std::move(prefix), std::move(route));
  // Longest first, so that the first match is the most specific.
  std::stable_sort(prefix_routes_.begin(), prefix_routes_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::vector<std::string> Router::Paths() const {
  std::vector<std::string> paths;
  paths.reserve(routes_.size());
  for (const auto& entry : routes_) paths.push_back(entry.first);
  return paths;
}

// A null result means the response already holds the redirect or the 404. Otherwise the pointer
// refers into the route vectors, and a later registration may invalidate it.
const Route* Router::Resolve(const Request& request, Response& response) const {
  const std::string_view path = request.path();
  // CONNECT is exempt because its target has no path: the empty path would otherwise be redirected
  // to "/".
  if (request.method() != "CONNECT" && !IsClean(path)) {
    std::string clean = CleanPath(path);
    if (clean != path) {
      Redirect(request, response, clean);
      return nullptr;
    }
  }
  for (const auto& [registered, route] : routes_) {
    if (registered == path) return &route;
  }
  for (const auto& [prefix, route] : prefix_routes_) {
    // The path must be longer than the prefix, so "/files/" itself needs an exact route. The match
    // is on characters, not segments: the prefix "/api" also takes "/apix".
    if (path.size() > prefix.size() && path.starts_with(prefix)) return &route;
  }
  PlainTextError(response, "404 page not found", 404);
  return nullptr;
}

void Router::Serve(Response& response, const Request& request) const {
  const Route* route = Resolve(request, response);
  if (route != nullptr) route->handler(response, request);
}

void PlainTextError(Response& response, std::string_view message, int status) {
  response.SetHeader("Content-Type", "text/plain; charset=utf-8");
  response.SetHeader("X-Content-Type-Options", "nosniff");
  response.WriteHeader(status);
  std::string body(message);
  body += '\n';
  response.Write(body);
}

// Builds the result element by element; except for the root, `out` has no trailing slash inside
// the loop. "/a//b/./../c/" becomes "/a/c/".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string out;
  out.reserve(path.size() + 1);
  out.push_back('/');
  const std::size_t n = path.size();
  std::size_t i = 0;
  while (i < n) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = n;
    std::string_view element = path.substr(i, end - i);
    i = end;
    if (element == ".") continue;
    if (element == "..") {
      // Above the root stays at the root.
      std::size_t slash = out.rfind('/');
      // Cuts the last element with its slash, "/a/b" to "/a", but keeps the leading slash when
      // only that is left.
      out.resize(slash == 0 ? 1 : slash);
      continue;
    }
    if (out.size() > 1) out.push_back('/');
    out.append(element);
  }
  // Only a literal final slash is restored: "/a/b/../" gives "/a/", but "/a/b/.." gives "/a".
  if (path.back() == '/' && out.size() > 1) out.push_back('/');
  return out;
}

}  // namespace pixvale::httpserver
