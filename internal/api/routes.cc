#include <utility>
#include <vector>

#include "internal/api/api.h"
#include "internal/api/login_body.h"

namespace pixvale::api {

void API::registerRoutes() {
  struct GatedRoute {
    const char* path;
    void (API::*handler)(httpserver::Response&, const httpserver::Request&);
  };
  const GatedRoute gated[] = {
      {"/api/v1/MediaItems", &API::mediaItemsHandler},
      {"/api/v1/Devices", &API::devicesHandler},
      {"/api/v1/Upload", &API::uploadHandler},
      {"/api/v1/Albums", &API::albumsHandler},
      {"/api/v1/Users", &API::usersHandler},
      {"/api/v1/Tags", &API::tagsHandler},
      {"/api/v1/Info", &API::infoHandler},
      {"/api/v1/Me", &API::meHandler},
  };
  // The API lives as long as the router (both for the whole process), so the handlers may
  // hold a plain pointer to it.
  const std::vector<Middleware> gate = {
      [this](Handler next) { return authMiddleware(std::move(next)); }};
  for (const GatedRoute& route : gated) {
    auto handler = route.handler;
    Router->Handle(route.path,
                   multipleMiddleware(
                       [this, handler](httpserver::Response& w, const httpserver::Request& r) {
                         (this->*handler)(w, r);
                       },
                       gate));
  }

  Router->Handle("/api/v1/Logout", [this](httpserver::Response& w, const httpserver::Request& r) {
    logoutHandler(w, r);
  });
  // bcrypt and the database work run on the worker pool; the body is bounded.
  httpserver::RouteOptions login_options;
  login_options.may_block = true;
  login_options.body_limit = kLoginBodyLimit;
  // A throttled login is answered on the I/O thread at once, not queued behind bcrypt.
  login_options.inline_first = Throttle != nullptr;
  Router->Handle(
      "/api/v1/Login",
      [this](httpserver::Response& w, const httpserver::Request& r) { loginHandler(w, r); },
      login_options);
  // The refresh reads the device: a wait on the database must not hold up an I/O thread. Most
  // reads need no wait, and answering those inline saves two thread hand-offs per refresh.
  httpserver::RouteOptions refresh_options;
  refresh_options.may_wait = true;
  refresh_options.inline_first = true;
  Router->Handle(
      "/api/v1/RefreshLogin",
      [this](httpserver::Response& w, const httpserver::Request& r) { refreshLoginHandler(w, r); },
      refresh_options);

  if (Auth->Config->Account.Enabled) registerAccountRoutes();

  // Single sign-on: its routes wait on the provider (bounded by SingleSignOn) and the database.
  if (SSO) {
    httpserver::RouteOptions oidc_options;
    oidc_options.may_wait = true;
    Router->Handle(
        "/api/v1/OidcLogin",
        [this](httpserver::Response& w, const httpserver::Request& r) { OidcLoginHandler(w, r); },
        oidc_options);
    Router->Handle(
        "/api/v1/OidcCallback",
        [this](httpserver::Response& w, const httpserver::Request& r) {
          OidcCallbackHandler(w, r);
        },
        oidc_options);
    httpserver::RouteOptions token_options;
    token_options.may_wait = true;
    token_options.body_limit = kLoginBodyLimit;
    Router->Handle(
        "/api/v1/OidcToken",
        [this](httpserver::Response& w, const httpserver::Request& r) { OidcTokenHandler(w, r); },
        token_options);
  }
}

}  // namespace pixvale::api
