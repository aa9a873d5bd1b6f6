#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/client.h"
#include "internal/api/single_sign_on.h"
#include "internal/auth/auth.h"
#include "internal/auth/login_throttle.h"
#include "internal/db/db.h"
#include "internal/models/models.h"
#include "pkg/httpserver/httpserver.h"
#include "pkg/result/result.h"

namespace pixvale::api {

using Handler = httpserver::Handler;
using Middleware = std::function<Handler(Handler)>;

enum class LoginOutcome { kSuccess, kRefused, kDatabaseError };

// Why a login was refused, as the login events and the metrics name it.
enum class LoginRefusal : std::uint8_t {
  kWrongPassword,
  kUnknownUser,
  kAccountType,
  kInvalidRequest,
  kThrottled,
};
inline constexpr std::size_t kLoginRefusals = 5;
// "wrong password", "unknown user", "account type", "invalid request", "throttled".
std::string_view LoginRefusalText(LoginRefusal refusal);

// The HTTP face of the server: the router and the managers its handlers use.
class API {
 public:
  API(std::shared_ptr<httpserver::Router> router, std::shared_ptr<auth::AuthManager> auth,
      std::shared_ptr<db::DBManager> db);

  // Fills Router with the eleven routes, the account's (registerAccountRoutes) when ACCOUNT_API
  // is on, and the three of single sign-on where SSO is set. Called once, before serving starts.
  void registerRoutes();

  // The access gate: a valid AccessToken cookie, else a bare 401.
  Handler authMiddleware(Handler next);

  void mediaItemsHandler(httpserver::Response& w, const httpserver::Request& r);
  void usersHandler(httpserver::Response& w, const httpserver::Request& r);
  void meHandler(httpserver::Response& w, const httpserver::Request& r);
  void devicesHandler(httpserver::Response& w, const httpserver::Request& r);
  void uploadHandler(httpserver::Response& w, const httpserver::Request& r);
  void albumsHandler(httpserver::Response& w, const httpserver::Request& r);
  void tagsHandler(httpserver::Response& w, const httpserver::Request& r);
  void infoHandler(httpserver::Response& w, const httpserver::Request& r);
  void loginHandler(httpserver::Response& w, const httpserver::Request& r);
  void logoutHandler(httpserver::Response& w, const httpserver::Request& r);
  void refreshLoginHandler(httpserver::Response& w, const httpserver::Request& r);
  void OidcLoginHandler(httpserver::Response& w, const httpserver::Request& r);
  void OidcCallbackHandler(httpserver::Response& w, const httpserver::Request& r);
  void OidcTokenHandler(httpserver::Response& w, const httpserver::Request& r);

  // The account API and page (ACCOUNT_API=on): routes under /api/v1/Account and /account.
  void registerAccountRoutes();
  // Refuses, with 403, a changing request (any method but GET and HEAD) that is not JSON or
  // whose Origin names neither the request's Host nor a listed origin.
  Handler sameOriginMiddleware(Handler next);
  void accountHandler(httpserver::Response& w, const httpserver::Request& r);
  void accountDevicesHandler(httpserver::Response& w, const httpserver::Request& r);
  void accountDeviceHandler(httpserver::Response& w, const httpserver::Request& r);
  void accountLogoutOthersHandler(httpserver::Response& w, const httpserver::Request& r);
  void accountPasswordHandler(httpserver::Response& w, const httpserver::Request& r);
  // The page at /account and its assets under /account/, embedded in the program.
  void registerAccountPage();

  // Adds a Set-Cookie header with `cookie` ("Name=value; attributes"), "; Secure" appended when
  // COOKIE_SECURE says so for this request. Every cookie the server sets goes through here.
  void SetCookie(httpserver::Response& w, const httpserver::Request& r, std::string cookie) const;
  // The client of the request, as TRUSTED_PROXIES lets the peer tell it.
  Client RequestClient(const httpserver::Request& r) const;

  // The device a login is for: looked up by the requested UUID among the user's devices, or
  // registered when none was requested.
  result::Result<models::Device> upsertRequestedDevice(const models::User& user,
                                                       const httpserver::Request& r);

  std::shared_ptr<httpserver::Router> Router;
  std::shared_ptr<auth::AuthManager> Auth;
  std::shared_ptr<db::DBManager> DB;
  // Single sign-on, where OIDC_ISSUER_URL is set; set before registerRoutes, which adds its
  // routes only then.
  std::shared_ptr<SingleSignOn> SSO;
  // Told the outcome of every login attempt; set before serving starts, may stay empty. It runs
  // on the login's thread and must return at once.
  std::function<void(LoginOutcome)> OnLogin;
  // Told the reason of every refused login, the throttled ones included; as OnLogin.
  std::function<void(LoginRefusal)> OnLoginRefused;
  // The login throttle; null when no limit is set. Set before registerRoutes.
  std::shared_ptr<auth::LoginThrottle> Throttle;

 private:
  // The device, the two tokens and their cookies of a single sign-on, as the login sets them;
  // false (logged) when one of them fails.
  bool IssueSession(httpserver::Response& w, const models::User& user,
                    const httpserver::Request& r);
  void TellLogin(LoginOutcome outcome) const {
    if (OnLogin) OnLogin(outcome);
  }
  // The login event (under LOGIN_EVENTS=on), the metrics hooks; the throttle counts `refusal`
  // when it is a verdict on the credentials.
  void LoginRefused(const Client& client, const models::APICredentials* credentials,
                    LoginRefusal refusal) const;
  void LoginAccepted(const Client& client, const models::User& user) const;
  // The throttle's verdict on this login: the seconds to hold it back (0 for none), or
  // kWouldWait where the request may not wait and the answer would.
  result::Result<std::chrono::seconds> ThrottleHold(const Client& client,
                                                    const models::APICredentials& credentials,
                                                    const httpserver::Request& r) const;
};

// The first middleware of the list is the outermost.
Handler multipleMiddleware(Handler handler, const std::vector<Middleware>& middlewares);

}  // namespace pixvale::api
