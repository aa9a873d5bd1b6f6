// The account page: fixed files compiled into the program, served with headers that keep other
// sites from framing it and the browser from running anything but its own script.
#include <string>
#include <string_view>

#include "internal/api/api.h"

namespace pixvale::api {

// From the generated account_page_files.cc.
extern const std::string_view kEmbedded_index_html;
// Without extern a namespace-scope const would be local to this source file and would need its
// value here.
extern const std::string_view kEmbedded_account_css;
extern const std::string_view kEmbedded_account_js;

namespace {

// Inline scripts and styles are blocked too, as 'self' does not cover them; the page has to load
// both from its own files.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
constexpr std::string_view kSingleSignOnMark = "<!--single-sign-on-->";
constexpr std::string_view kSingleSignOnButton =
    "<p><a class=\"button\" href=\"/api/v1/OidcLogin\">Sign in with single sign-on</a></p>";

// The body moves into the handler and lives as long as it does. content_type stays a view, so
// callers must pass text that outlives the route, such as a literal.
httpserver::Handler FileHandler(std::string body, std::string_view content_type) {
  return [body = std::move(body), content_type](httpserver::Response& w,
                                                const httpserver::Request& r) {
    // Set before the method check, so the 405 reply carries these headers as well.
    w.SetHeader("X-Content-Type-Options", "nosniff");
    w.SetHeader("Referrer-Policy", "no-referrer");
    w.SetHeader("Content-Security-Policy", std::string(kPolicy));
    w.SetHeader("X-Frame-Options", "DENY");
    // A browser may store the file but must revalidate it before each reuse.
    w.SetHeader("Cache-Control", "no-cache");
    if (r.method() != "GET" && r.method() != "HEAD") {
      w.SetHeader("Allow", "GET, HEAD");
      httpserver::PlainTextError(w, "Method is not supported.", 405);
      return;
    }
    w.SetHeader("Content-Type", std::string(content_type));
    w.WriteHeader(200);
    w.Write(body);
  };
}

}  // namespace

void API::registerAccountPage() {
  std::string page(kEmbedded_index_html);
  const std::size_t mark = page.find(kSingleSignOnMark);
  // A page without the mark is served as it is.
  if (mark != std::string::npos) {
    // Decided once, at registration: a later change to the Oidc settings does not reach the page
    // already built.
    page.replace(mark, kSingleSignOnMark.size(),
                 Auth->Config->Oidc.enabled() ? kSingleSignOnButton : "");
  }
  // No RouteOptions are passed: the handler only writes text held in memory, with nothing to wait
  // for.
  Router->Handle("/account", FileHandler(std::move(page), "text/html; charset=utf-8"));
  Router->Handle("/account/account.css",
                 FileHandler(std::string(kEmbedded_account_css), "text/css; charset=utf-8"));
  Router->Handle("/account/account.js",
                 FileHandler(std::string(kEmbedded_account_js), "text/javascript; charset=utf-8"));
}

}  // namespace pixvale::api
