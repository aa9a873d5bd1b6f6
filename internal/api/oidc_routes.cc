// The single sign-on's routes: the start of a login at the provider, its callback, and the
// exchange of an app's one-time code for a session.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <boost/json/parse.hpp>
#include <boost/url/parse_query.hpp>

#include "internal/api/api.h"
#include "internal/api/cookie_names.h"
#include "internal/api/messages.h"
#include "internal/api/replies.h"
#include "internal/api/session_cookies.h"
#include "internal/api/single_sign_on.h"
#include "pkg/httpserver/cookies.h"
#include "pkg/log/log.h"
#include "pkg/oidc/oidc.h"

namespace pixvale::api {

namespace {

// The decoded value of the first query parameter `name`.
std::optional<std::string> QueryParam(std::string_view query, std::string_view name) {
  // Parsing fails on a malformed percent escape; the whole query then counts as empty.
  boost::system::result<boost::urls::params_encoded_view> params = boost::urls::parse_query(query);
  if (!params) return std::nullopt;
  for (const boost::urls::param_pct_view& param : *params) {
    // The first match wins, and a bare "name" without "=" yields an empty text instead of nullopt.
    if (param.key.decode() == name) return param.has_value ? param.value.decode() : "";
  }
  return std::nullopt;
}

// The state cookie's attributes: Lax, so that the provider's redirect back (a top-level GET
// from its site) carries it; Secure as COOKIE_SECURE says, like every cookie of the server.
std::string StateCookie(std::string_view value, int max_age) {
  // A max_age of 0 removes the cookie, which works only while name and path match those it was set
  // with.
  std::string cookie(kOidcStateCookie);
  cookie.append("=").append(value).append("; Max-Age=").append(std::to_string(max_age));
  cookie.append("; Path=/api/v1; HttpOnly; SameSite=Lax");
  return cookie;
}

// Sends the status, so every cookie must be set before this call.
void Redirect(httpserver::Response& w, std::string location) {
  w.SetHeader("Location", std::move(location));
  w.SetHeader("Cache-Control", "no-store");
  w.WriteHeader(302);
}

// `base` with one more query parameter.
std::string WithParam(std::string base, std::string_view name, std::string_view value) {
  base.append(base.find('?') == std::string::npos ? "?" : "&");
  base.append(name).append("=").append(value);
  return base;
}

// Where a login ends: the app's redirect for an app's login, else the post-login page.
std::string Destination(const SingleSignOn& sso, const LoginState* login) {
  // A null login means that none has been opened yet, so no app redirect is known.
  if (login != nullptr && !login->app_redirect.empty()) return login->app_redirect;
  return sso.config().PostLoginURL;
}

// Only the code travels to the destination; the reason stays in the log.
void Refuse(httpserver::Response& w, const std::string& destination, const Refusal& refusal) {
  log::Warning("[oidc] Single sign-on refused (", refusal.code, "): ", refusal.reason);
  Redirect(w, WithParam(destination, "error", refusal.code));
}

void Refuse(httpserver::Response& w, const SingleSignOn& sso, const Refusal& refusal) {
  Refuse(w, Destination(sso, nullptr), refusal);
}

// An S256 challenge as RFC 7636 makes it: 43 base64url characters.
bool IsChallenge(std::string_view challenge) {
  // A SHA-256 digest has 256 bits; at 6 bits per character that makes 43 characters without
  // padding.
  return challenge.size() == 43 && oidc::IsCodeVerifier(challenge);
}

// The "code" and "code_verifier" texts of the app's exchange body.
std::optional<std::pair<std::string, std::string>> ReadCodeExchange(std::string_view body) {
  std::error_code ec;
  const boost::json::value value =
      boost::json::parse(boost::json::string_view(body.data(), body.size()), ec);
  // With the error code passed in, malformed input is reported and not thrown. Text after the JSON
  // value is an error here, unlike in the password login's body; extra members are ignored.
  if (ec || !value.is_object()) return std::nullopt;
  const boost::json::value* code = value.get_object().if_contains("code");
  const boost::json::value* verifier = value.get_object().if_contains("code_verifier");
  // The null tests come first because if_contains returns null for a missing member.
  if (code == nullptr || verifier == nullptr || !code->is_string() || !verifier->is_string()) {
    return std::nullopt;
  }
  // Copied, since the parsed value that owns the texts ends with this function.
  return std::pair{std::string(code->get_string()), std::string(verifier->get_string())};
}

}  // namespace

// Serves browsers and apps alike. Without "app_redirect" both app texts stay empty, and an empty
// redirect is what later marks the login as a browser's, in Destination and in the callback.
void API::OidcLoginHandler(httpserver::Response& w, const httpserver::Request& r) {
  if (r.method() != "GET" && r.method() != "HEAD") {
    PlainTextError(w, kMethodNotSupported, 405);
    return;
  }
  std::string app_redirect;
  std::string app_challenge;
  if (std::optional<std::string> app = QueryParam(r.query(), "app_redirect")) {
    // An unlisted redirect is never followed, not even with the refusal.
    if (!SSO->IsAppRedirect(*app)) {
      Refuse(w, *SSO, {"invalid_request", "app_redirect is not one of OIDC_APP_REDIRECTS"});
      return;
    }
    std::optional<std::string> challenge = QueryParam(r.query(), "code_challenge");
    // An absent method compares unequal to "S256", so it is refused too; RFC 7636 would read its
    // absence as "plain".
    if (QueryParam(r.query(), "code_challenge_method") != "S256" || !challenge ||
        !IsChallenge(*challenge)) {
      // The redirect has passed the list by now, so from here on a refusal can go to the app
      // itself.
      Refuse(w, *app, {"invalid_request", "an app's login needs an S256 code_challenge"});
      return;
    }
    app_redirect = std::move(*app);
    app_challenge = std::move(*challenge);
  }
  result::Result<std::pair<LoginState, std::string>> login =
      SSO->BeginLogin(app_redirect, app_challenge);
  if (!login) {
    Refuse(w, *SSO, {"server_error", login.error().message});
    return;
  }
  std::variant<std::string, Refusal> url = SSO->AuthorizationURL(login->first);
  if (auto* refusal = std::get_if<Refusal>(&url)) {
    Refuse(w, Destination(*SSO, &login->first), *refusal);
    return;
  }
  // Set last, so a login that could not start leaves no state cookie. The cookie lasts 600
  // seconds.
  SetCookie(w, r, StateCookie(login->second, 600));
  Redirect(w, std::get<std::string>(std::move(url)));
}

// The checks run from cookie to state to the provider's error to the code, and only then does
// CompleteLogin run. Refusals before that call tell no login outcome.
void API::OidcCallbackHandler(httpserver::Response& w, const httpserver::Request& r) {
  if (r.method() != "GET" && r.method() != "HEAD") {
    PlainTextError(w, kMethodNotSupported, 405);
    return;
  }
  // One callback per login: whatever comes of it, the state is spent.
  SetCookie(w, r, StateCookie("", 0));
  const std::optional<std::string_view> cookie = httpserver::Cookie(r, kOidcStateCookie);
  const std::optional<LoginState> login = cookie ? SSO->OpenState(*cookie) : std::nullopt;
  if (!login) {
    Refuse(w, *SSO, {"invalid_state", "no valid state cookie (missing, changed or expired)"});
    return;
  }
  // Known only once the state cookie has been opened; the refusal above therefore goes to the
  // post-login page even for an app's login.
  const std::string destination = Destination(*SSO, &*login);
  const std::optional<std::string> state = QueryParam(r.query(), "state");
  // Must come before "error" and "code" are read: they count only if the callback answers the
  // login held in this browser's cookie.
  if (!state || *state != login->state) {
    Refuse(w, destination, {"invalid_state", "state does not match the login's"});
    return;
  }
  if (std::optional<std::string> error = QueryParam(r.query(), "error")) {
    // At most 64 bytes of the provider's text reach the log, and none of it the destination.
    Refuse(w, destination, {"denied", "the provider answered " + error->substr(0, 64)});
    return;
  }
  const std::optional<std::string> code = QueryParam(r.query(), "code");
  if (!code || code->empty()) {
    Refuse(w, destination, {"invalid_code", "no code in the callback"});
    return;
  }

  std::variant<models::User, Refusal> account = SSO->CompleteLogin(*code, *login);
  if (auto* refusal = std::get_if<Refusal>(&account)) {
    Refuse(w, destination, *refusal);
    TellLogin(LoginOutcome::kRefused);
    return;
  }
  const models::User& user = std::get<models::User>(account);
  // This branch sets no session cookies and tells no success. Both happen in IssueSession when the
  // app redeems its code at OidcTokenHandler.
  if (!login->app_redirect.empty()) {
    // The app gets a code for its own exchange, which registers its device as its login would.
    result::Result<std::string> app_code =
        SSO->app_codes().Issue(user.UUID, login->app_challenge, std::chrono::steady_clock::now());
    if (!app_code) {
      Refuse(w, destination, {"server_error", app_code.error().message});
      return;
    }
    log::Info("[oidc] Single sign-on of ", user.Username, " handed to an app");
    Redirect(w, WithParam(destination, "code", *app_code));
    return;
  }
  // IssueSession has already logged the cause and told the outcome, so telling it again here would
  // count the login twice.
  if (!IssueSession(w, user, r)) {
    Refuse(w, destination, {"server_error", "no session issued"});
    return;
  }
  log::Info("[oidc] Single sign-on of ", user.Username);
  Redirect(w, destination);
}

// Registers the device, makes both tokens and adds them as cookies. It sends no status, so the
// caller must still reply, and each way out tells one login outcome. On false no cookie has been
// added.
bool API::IssueSession(httpserver::Response& w, const models::User& user,
                       const httpserver::Request& r) {
  result::Result<models::Device> device = upsertRequestedDevice(user, r);
  if (!device) {
    log::Error("[oidc] Failed to upsert device: ", device.error());
    TellLogin(LoginOutcome::kDatabaseError);
    return false;
  }
  result::Result<std::string> access_token = Auth->CreateJWTAccessToken(user, *device);
  // A failed access token is passed on as the refresh result, so one check covers both.
  result::Result<std::string> refresh_token =
      access_token ? Auth->CreateJWTRefreshToken(user, *device) : access_token;
  if (!refresh_token) {
    log::Error("[oidc] Failed to issue token: ", refresh_token.error());
    TellLogin(LoginOutcome::kRefused);
    return false;
  }
  // Both tokens exist before the first cookie is set, so a client never gets half a session.
  SetCookie(w, r, SessionCookie(kAccessCookie, *access_token));
  SetCookie(w, r, SessionCookie(kRefreshCookie, *refresh_token));
  TellLogin(LoginOutcome::kSuccess);
  return true;
}

// Trades an app's one-time code and its verifier for a session. Errors of method, size or shape
// tell no login outcome; from Redeem on, each path tells exactly one.
void API::OidcTokenHandler(httpserver::Response& w, const httpserver::Request& r) {
  if (r.method() != "POST") {
    errorJSON(w, kMethodNotSupported, 405);
    return;
  }
  if (r.body_too_large()) {
    // Must precede errorJSON, which sends the reply.
    w.set_close();
    errorJSON(w, kInvalidParameters, 400);
    return;
  }
  std::optional<std::pair<std::string, std::string>> exchange = ReadCodeExchange(r.body());
  if (!exchange) {
    errorJSON(w, kInvalidParameters, 400);
    return;
  }
  // Uses the steady clock, as Issue does: the two times must come from the same clock, and this
  // one does not jump when the system time is set.
  result::Result<uuid::UUID> account =
      SSO->app_codes().Redeem(exchange->first, exchange->second, std::chrono::steady_clock::now());
  if (!account) {
    log::Warning("[oidc] App code refused: unknown, spent, stale or another verifier's");
    errorJSON(w, kInvalidCredentials, 401);
    TellLogin(LoginOutcome::kRefused);
    return;
  }
  // Redeeming yields only the account's id, so the account is read afresh; it may have been
  // removed since the code was issued.
  models::User query;
  query.UUID = *account;
  result::Result<models::User> user = DB->User(query);
  if (!user) {
    log::Warning("[oidc] App code of an account that is gone: ", user.error());
    errorJSON(w, kInvalidCredentials, 401);
    TellLogin(LoginOutcome::kRefused);
    return;
  }
  if (!IssueSession(w, *user, r)) {
    errorJSON(w, kInvalidCredentials, 401);
    return;
  }
  // Comes last because it sends the status, after IssueSession has added the cookies.
  successJSON(w, kLoginSuccess, 200);
}

}  // namespace pixvale::api
