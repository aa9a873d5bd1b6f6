#pragma once

#include <memory>
#include <vector>

#include "internal/auth/auth.h"
#include "internal/db/db.h"
#include "internal/models/models.h"
#include "pkg/httpserver/httpserver.h"
#include "pkg/result/result.h"

namespace pixvale::api {

using Handler = httpserver::Handler;
using Middleware = std::function<Handler(Handler)>;

enum class LoginOutcome { kSuccess, kRefused, kDatabaseError };

// The HTTP face of the server: the router and the managers its handlers use.
class API {
 public:
  API(std::shared_ptr<httpserver::Router> router, std::shared_ptr<auth::AuthManager> auth,
      std::shared_ptr<db::DBManager> db);

  // Fills Router with the eleven routes. Called once, before serving starts.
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

  // The device a login is for: looked up by the requested UUID among the user's devices, or
  // registered when none was requested.
  result::Result<models::Device> upsertRequestedDevice(const models::User& user,
                                                       const httpserver::Request& r);

  std::shared_ptr<httpserver::Router> Router;
  std::shared_ptr<auth::AuthManager> Auth;
  std::shared_ptr<db::DBManager> DB;
  // Told the outcome of every login attempt; set before serving starts, may stay empty. It runs
  // on the login's thread and must return at once.
  std::function<void(LoginOutcome)> OnLogin;

 private:
  void TellLogin(LoginOutcome outcome) const {
    if (OnLogin) OnLogin(outcome);
  }
};

// The first middleware of the list is the outermost.
Handler multipleMiddleware(Handler handler, const std::vector<Middleware>& middlewares);

}  // namespace pixvale::api
