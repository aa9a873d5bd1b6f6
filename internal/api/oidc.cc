// The single sign-on's two routes: the start of a login at the provider, and its callback.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/url/parse_query.hpp>

#include "internal/api/api.h"
#include "internal/api/cookie_names.h"
#include "internal/api/messages.h"
#include "internal/api/replies.h"
#include "internal/api/session_cookies.h"
#include "internal/api/single_sign_on.h"
#include "pkg/httpserver/cookies.h"
#include "pkg/log/log.h"

namespace pixvale::api {

namespace {

// The decoded value of the first query parameter `name`.
std::optional<std::string> QueryParam(std::string_view query, std::string_view name) {
  // A query that cannot be parsed, such as one with a broken percent escape, counts as having no
  // parameters.
  boost::system::result<boost::urls::params_encoded_view> params = boost::urls::parse_query(query);
  if (!params) return std::nullopt;
  for (const boost::urls::param_pct_view& param : *params) {
    // Keys are compared after decoding, and the first match wins: "state=a&state=b" gives "a". A
    // parameter without "=" gives an empty text, not nullopt, so callers can tell it from an
    // absent one.
    if (param.key.decode() == name) return param.has_value ? param.value.decode() : "";
  }
  return std::nullopt;
}

// The state cookie's attributes: Lax, so that the provider's redirect back (a top-level GET
// from its site) carries it; Secure wherever the callback is reached over TLS.
std::string StateCookie(const SingleSignOn& sso, std::string_view value, int max_age) {
  // A max_age of 0 makes the browser drop the cookie. Name and path must be the same as when it
  // was set, or the old cookie would stay.
  std::string cookie(kOidcStateCookie);
  cookie.append("=").append(value).append("; Max-Age=").append(std::to_string(max_age));
  cookie.append("; Path=/api/v1; HttpOnly; SameSite=Lax");
  if (sso.config().RedirectURL.rfind("https://", 0) == 0) cookie.append("; Secure");
  return cookie;
}

// Sends the status, so cookies have to be added before this call.
void Redirect(httpserver::Response& w, std::string location) {
  w.SetHeader("Location", std::move(location));
  w.SetHeader("Cache-Control", "no-store");
  w.WriteHeader(302);
}

// The reason goes to the log only; the browser sees just the code. The code is appended without
// escaping, so it must be fit for a query as it stands. A page "/?a=1" refused with "denied"
// becomes "/?a=1&error=denied".
void Refuse(httpserver::Response& w, const SingleSignOn& sso, const Refusal& refusal) {
  log::Warning("[oidc] Single sign-on refused (", refusal.code, "): ", refusal.reason);
  std::string location = sso.config().PostLoginURL;
  location.append(location.find('?') == std::string::npos ? "?" : "&");
  location.append("error=").append(refusal.code);
  Redirect(w, std::move(location));
}

}  // namespace

// BeginLogin returns the login state and the cookie text for it. The state goes into the
// provider's URL and the text into the browser's cookie, and the callback brings the two together
// again.
void API::oidcLoginHandler(httpserver::Response& w, const httpserver::Request& r) {
  if (r.method() != "GET" && r.method() != "HEAD") {
    PlainTextError(w, kMethodNotSupported, 405);
    return;
  }
  result::Result<std::pair<LoginState, std::string>> login = SSO->BeginLogin();
  if (!login) {
    Refuse(w, *SSO, {"server_error", login.error().message});
    return;
  }
  std::variant<std::string, Refusal> url = SSO->AuthorizationURL(login->first);
  if (auto* refusal = std::get_if<Refusal>(&url)) {
    Refuse(w, *SSO, *refusal);
    return;
  }
  // Set only once the URL is known, so a refused start leaves no state cookie. It lasts 600
  // seconds, ten minutes.
  w.AddHeader("Set-Cookie", StateCookie(*SSO, login->second, 600));
  Redirect(w, std::get<std::string>(std::move(url)));
}

void API::oidcCallbackHandler(httpserver::Response& w, const httpserver::Request& r) {
  if (r.method() != "GET" && r.method() != "HEAD") {
    PlainTextError(w, kMethodNotSupported, 405);
    return;
  }
  // One callback per login: whatever comes of it, the state is spent.
  w.AddHeader("Set-Cookie", StateCookie(*SSO, "", 0));
  const std::optional<std::string_view> cookie = httpserver::Cookie(r, kOidcStateCookie);
  const std::optional<LoginState> login = cookie ? SSO->OpenState(*cookie) : std::nullopt;
  if (!login) {
    Refuse(w, *SSO, {"invalid_state", "no valid state cookie (missing, changed or expired)"});
    return;
  }
  const std::optional<std::string> state = QueryParam(r.query(), "state");
  // Checked before "error" and "code" are read, so these count only in a callback that belongs to
  // the login this browser started.
  if (!state || *state != login->state) {
    Refuse(w, *SSO, {"invalid_state", "state does not match the login's"});
    return;
  }
  if (std::optional<std::string> error = QueryParam(r.query(), "error")) {
    // The text comes from the query, so at most 64 bytes of it reach the log; a shorter one is
    // taken whole.
    Refuse(w, *SSO, {"denied", "the provider answered " + error->substr(0, 64)});
    return;
  }
  const std::optional<std::string> code = QueryParam(r.query(), "code");
  // Both tests are needed: "code" without a value is present but empty.
  if (!code || code->empty()) {
    Refuse(w, *SSO, {"invalid_code", "no code in the callback"});
    return;
  }

  std::variant<models::User, Refusal> account = SSO->CompleteLogin(*code, *login);
  if (auto* refusal = std::get_if<Refusal>(&account)) {
    Refuse(w, *SSO, *refusal);
    tellLogin(LoginOutcome::kRefused);
    return;
  }
  // Refers into `account`, which must stay alive and unchanged while `user` is in use.
  const models::User& user = std::get<models::User>(account);
  result::Result<models::Device> device = upsertRequestedDevice(user, r);
  if (!device) {
    Refuse(w, *SSO, {"server_error", "device not registered: " + device.error().message});
    tellLogin(LoginOutcome::kDatabaseError);
    return;
  }
  result::Result<std::string> access_token = Auth->CreateJWTAccessToken(user, *device);
  // A failed access token is carried over as the refresh result, so the one check below covers
  // both, and both can be dereferenced after it.
  result::Result<std::string> refresh_token =
      access_token ? Auth->CreateJWTRefreshToken(user, *device) : access_token;
  if (!refresh_token) {
    Refuse(w, *SSO, {"server_error", "token not issued: " + refresh_token.error().message});
    tellLogin(LoginOutcome::kRefused);
    return;
  }
  log::Info("[oidc] Single sign-on of ", user.Username);
  w.AddHeader("Set-Cookie", SessionCookie(kAccessCookie, *access_token));
  w.AddHeader("Set-Cookie", SessionCookie(kRefreshCookie, *refresh_token));
  Redirect(w, SSO->config().PostLoginURL);
  tellLogin(LoginOutcome::kSuccess);
}

}  // namespace pixvale::api
