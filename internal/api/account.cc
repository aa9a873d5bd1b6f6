// The account API: a person sees and ends their own sessions and changes their own password.
// The caller is the access token's account ("sub") and device ("did").
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/api/account_body.h"
#include "internal/api/api.h"
#include "internal/api/cookie_names.h"
#include "internal/api/messages.h"
#include "internal/api/method_check.h"
#include "internal/api/replies.h"
#include "internal/api/same_origin.h"
#include "internal/api/token_claims.h"
#include "pkg/httpserver/cookies.h"
#include "pkg/log/log.h"

namespace pixvale::api {
namespace {

constexpr std::string_view kDevicesPrefix = "/api/v1/Account/Devices/";

struct Caller {
  uuid::UUID user;
  uuid::UUID device;
};

std::optional<Caller> ReadCaller(const auth::AuthManager& auth, const httpserver::Request& r) {
  const std::optional<std::string_view> token = httpserver::Cookie(r, kAccessCookie);
  if (!token) return std::nullopt;
  std::optional<jws::Claims> claims = auth.ValidateJWTAccessToken(std::string(*token));
  if (!claims) return std::nullopt;
  std::optional<uuid::UUID> user = ClaimUUID(*claims, "sub");
  std::optional<uuid::UUID> device = ClaimUUID(*claims, "did");
  if (!user || !device) return std::nullopt;
  return Caller{*user, *device};
}

// The caller; nullopt once a bare 401 is written. Behind the gate the token is valid, so only
// one without the two claims fails here.
std::optional<Caller> CallerOf(const auth::AuthManager& auth, const httpserver::Request& r,
                               httpserver::Response& w) {
  std::optional<Caller> caller = ReadCaller(auth, r);
  if (!caller) w.WriteHeader(401);
  return caller;
}

void DatabaseFailure(httpserver::Response& w, std::string_view what, const result::Error& error) {
  log::Error("[api] ", what, ": ", error);
  errorJSON(w, kDatabaseError, 503);
}

// A JSON reply of data rather than an envelope; never cached, as it is a person's own.
void DataJSON(httpserver::Response& w, const std::string& body) {
  w.SetHeader("Content-Type", "application/json; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.SetHeader("Cache-Control", "no-store");
  w.WriteHeader(200);
  w.Write(body);
}

void AppendMember(std::string& out, std::string_view name, std::string_view text) {
  if (out.back() != '{') out.push_back(',');
  AppendJSONString(out, name);
  out.push_back(':');
  AppendJSONString(out, text);
}

// Cleared where the login set them: a cookie's path is part of its name, and the login's
// default path is /api/v1.
void ClearSessionCookies(const API& api, httpserver::Response& w, const httpserver::Request& r) {
  for (std::string_view name : {kAccessCookie, kRefreshCookie}) {
    api.SetCookie(w, r,
                  std::string(name) + "=; Path=/api/v1; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
  }
}

// The caller's account; nullopt once the reply is written: 401 when the account is gone (deleted
// after the token was issued), 503 when the database fails.
std::optional<models::User> CallerAccount(db::DBManager& db, const Caller& caller,
                                          httpserver::Response& w, std::string_view handler) {
  models::User query;
  query.UUID = caller.user;
  result::Result<models::User> user = db.User(query);
  if (user) return *std::move(user);
  if (user.error().code == result::Errc::kNotFound) {
    w.WriteHeader(401);
  } else {
    DatabaseFailure(w, handler, user.error());
  }
  return std::nullopt;
}

bool RefuseLargeBody(httpserver::Response& w, const httpserver::Request& r) {
  if (!r.body_too_large()) return false;
  w.set_close();
  errorJSON(w, kInvalidParameters, 400);
  return true;
}

}  // namespace

Handler API::sameOriginMiddleware(Handler next) {
  return [this, next = std::move(next)](httpserver::Response& w, const httpserver::Request& r) {
    if (r.method() != "GET" && r.method() != "HEAD") {
      const std::optional<std::string_view> type = r.Header("Content-Type");
      const std::optional<std::string_view> origin = r.Header("Origin");
      const bool same_origin = !origin || OriginAllowed(*origin, r.Header("Host").value_or(""),
                                                        Auth->Config->Account.Origins);
      if (!type || !IsJSONContentType(*type) || !same_origin) {
        log::Warning("[api] Cross-site request refused: ", r.method(), " ", r.path());
        errorJSON(w, kCrossSiteRefused, 403);
        return;
      }
    }
    next(w, r);
  };
}

void API::accountHandler(httpserver::Response& w, const httpserver::Request& r) {
  if (!AllowMethods(w, r, {"GET"})) return;
  std::optional<Caller> caller = CallerOf(*Auth, r, w);
  if (!caller) return;
  std::optional<models::User> user = CallerAccount(*DB, *caller, w, "accountHandler");
  if (!user) return;
  std::string body = "{";
  AppendMember(body, "UUID", user->UUID.String());
  AppendMember(body, "username", user->Username);
  AppendMember(body, "email", user->Email);
  AppendMember(body, "auth_type", user->AuthType);
  AppendMember(body, "CreatedAt", models::FormatRFC3339(user->CreatedAt));
  AppendMember(body, "device", caller->device.String());
  body += "}\n";
  DataJSON(w, body);
}

void API::accountDevicesHandler(httpserver::Response& w, const httpserver::Request& r) {
  if (!AllowMethods(w, r, {"GET"})) return;
  std::optional<Caller> caller = CallerOf(*Auth, r, w);
  if (!caller) return;
  result::Result<std::vector<models::Device>> devices = DB->AccountDevices(caller->user);
  if (!devices) return DatabaseFailure(w, "accountDevicesHandler", devices.error());
  std::string body = "[";
  for (const models::Device& device : *devices) {
    if (body.size() > 1) body.push_back(',');
    body.push_back('{');
    AppendMember(body, "UUID", device.UUID.String());
    AppendMember(body, "name", device.Name);
    AppendMember(body, "type", device.Type);
    AppendMember(body, "CreatedAt", models::FormatRFC3339(device.CreatedAt));
    body += ",\"current\":";
    body += device.UUID == caller->device ? "true" : "false";
    body.push_back('}');
  }
  body += "]\n";
  DataJSON(w, body);
}

void API::accountDeviceHandler(httpserver::Response& w, const httpserver::Request& r) {
  if (!AllowMethods(w, r, {"PATCH", "DELETE"})) return;
  if (RefuseLargeBody(w, r)) return;
  std::optional<Caller> caller = CallerOf(*Auth, r, w);
  if (!caller) return;
  // Anything after the prefix that is no UUID names no device, as another account's does.
  result::Result<uuid::UUID> device = uuid::Parse(r.path().substr(kDevicesPrefix.size()));
  if (!device) {
    errorJSON(w, kDeviceNotFound, 404);
    return;
  }

  if (r.method() == "PATCH") {
    result::Result<std::string> name = DecodeDeviceName(r.body());
    if (!name) {
      errorJSON(w, kInvalidParameters, 400);
      return;
    }
    result::Status renamed = DB->RenameDevice(caller->user, *device, *name);
    if (!renamed && renamed.error().code == result::Errc::kNotFound) {
      errorJSON(w, kDeviceNotFound, 404);
      return;
    }
    if (!renamed) return DatabaseFailure(w, "accountDeviceHandler", renamed.error());
    successJSON(w, kDeviceRenamed, 200);
    return;
  }

  result::Status logged_out = DB->LogOutDevice(caller->user, *device);
  if (!logged_out && logged_out.error().code == result::Errc::kNotFound) {
    errorJSON(w, kDeviceNotFound, 404);
    return;
  }
  if (!logged_out) return DatabaseFailure(w, "accountDeviceHandler", logged_out.error());
  log::Info("[api] Device logged out: ", device->String());
  // Ending the current device's session is signing out of this client.
  if (*device == caller->device) ClearSessionCookies(*this, w, r);
  successJSON(w, kDeviceLoggedOut, 200);
}

void API::accountLogoutOthersHandler(httpserver::Response& w, const httpserver::Request& r) {
  if (!AllowMethods(w, r, {"POST"})) return;
  std::optional<Caller> caller = CallerOf(*Auth, r, w);
  if (!caller) return;
  result::Result<std::int64_t> count = DB->LogOutOtherDevices(caller->user, caller->device);
  if (!count) return DatabaseFailure(w, "accountLogoutOthersHandler", count.error());
  log::Info("[api] Other devices logged out: ", *count);
  successJSON(w, kOthersLoggedOut, 200);
}

void API::accountPasswordHandler(httpserver::Response& w, const httpserver::Request& r) {
  if (!AllowMethods(w, r, {"POST"})) return;
  if (RefuseLargeBody(w, r)) return;
  std::optional<Caller> caller = CallerOf(*Auth, r, w);
  if (!caller) return;
  result::Result<PasswordChange> change = DecodePasswordChange(r.body());
  if (!change) {
    errorJSON(w, kInvalidParameters, 400);
    return;
  }
  std::optional<models::User> user = CallerAccount(*DB, *caller, w, "accountPasswordHandler");
  if (!user) return;
  if (user->AuthType != "Local") {
    errorJSON(w, kPasswordKeptElsewhere, 409);
    return;
  }
  // A stolen session must not become a way around the login throttle: the current password is
  // guessed here as at the login, counted alike. The account's own device is not held back by
  // the account's limit, as a known device is not at the login; its address is.
  const Client client = RequestClient(r);
  if (Throttle) {
    result::Result<auth::LoginThrottle::Hold> hold =
        Throttle->Check(client.address, user->Username, db::Wait::kMay);
    if (hold && hold->by_address > std::chrono::seconds(0)) {
      w.SetHeader("Retry-After", std::to_string(hold->by_address.count()));
      errorJSON(w, kTooManyFailedLogins, 429);
      return;
    }
  }
  if (!Auth->CheckPassword(*user, change->current)) {
    if (Throttle) Throttle->Refused(client.address, user->Username);
    errorJSON(w, kWrongPassword, 403);
    return;
  }
  if (Throttle) Throttle->Accepted(client.address);
  result::Result<std::int64_t> count =
      DB->ChangePassword(caller->user, change->replacement, caller->device);
  if (!count && count.error().code == result::Errc::kInvalidArgument) {
    errorJSON(w, kInvalidParameters, 400);
    return;
  }
  if (!count) return DatabaseFailure(w, "accountPasswordHandler", count.error());
  log::Info("[api] Password changed: ", user->Username, ", other devices logged out: ", *count);
  successJSON(w, kPasswordChanged, 200);
}

void API::registerAccountRoutes() {
  for (const std::string& origin : Auth->Config->Account.Origins) {
    if (!ParseOrigin(origin)) {
      log::Warning("[api] ACCOUNT_ORIGINS: not an origin, never matched: ", origin);
    }
  }
  const std::vector<Middleware> gate = {
      [this](Handler next) { return authMiddleware(std::move(next)); },
      [this](Handler next) { return sameOriginMiddleware(std::move(next)); }};
  // Every route reads the database: none may wait on an I/O thread. The password's bcrypt
  // checks need the CPU pool.
  httpserver::RouteOptions reads;
  reads.may_wait = true;
  httpserver::RouteOptions writes = reads;
  writes.body_limit = kAccountBodyLimit;
  httpserver::RouteOptions password;
  password.may_block = true;
  password.body_limit = kAccountBodyLimit;

  using Member = void (API::*)(httpserver::Response&, const httpserver::Request&);
  auto route = [this, &gate](Member handler) {
    return multipleMiddleware(
        [this, handler](httpserver::Response& w, const httpserver::Request& r) {
          (this->*handler)(w, r);
        },
        gate);
  };
  Router->Handle("/api/v1/Account", route(&API::accountHandler), reads);
  Router->Handle("/api/v1/Account/Devices", route(&API::accountDevicesHandler), reads);
  Router->HandlePrefix(std::string(kDevicesPrefix), route(&API::accountDeviceHandler), writes);
  Router->Handle("/api/v1/Account/LogoutOthers", route(&API::accountLogoutOthersHandler), reads);
  Router->Handle("/api/v1/Account/Password", route(&API::accountPasswordHandler), password);
  registerAccountPage();
}

}  // namespace pixvale::api
