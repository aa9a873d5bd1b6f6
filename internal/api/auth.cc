/*
 * Answers login, logout and token refresh. Login goes through a row of checks, from method, body
 * and throttle to password, device and tokens, and sets its cookies only after the last has
 * passed, so a refused login carries none. Refresh checks the refresh cookie and renews only the
 * access cookie. Where a request may not wait, a handler can ask to be run again elsewhere and
 * return without a reply; that second run starts from the top.
 */
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/api/api.h"
#include "internal/api/cookie_names.h"
#include "internal/api/device_identification.h"
#include "internal/api/login_body.h"
#include "internal/api/messages.h"
#include "internal/api/replies.h"
#include "internal/api/session_cookies.h"
#include "internal/api/token_claims.h"
#include "pkg/httpserver/cookies.h"
#include "pkg/log/log.h"
#include "pkg/uuid/uuid.h"

namespace pixvale::api {

namespace {

// A date in the past makes the browser delete the cookie. The leading semicolon matters, since the
// text is joined straight onto the name: "AccessToken=" becomes "AccessToken=; Expires=...".
constexpr std::string_view kEpochExpiry = "; Expires=Thu, 01 Jan 1970 00:00:00 GMT";

void AddClearingCookies(const API& api, httpserver::Response& w, const httpserver::Request& r) {
  api.SetCookie(w, r, std::string(kAccessCookie) + "=" + std::string(kEpochExpiry));
  api.SetCookie(w, r, std::string(kRefreshCookie) + "=" + std::string(kEpochExpiry));
}

}  // namespace

// A nil UUID means the client named no device, so a new one is created for the user. Otherwise the
// stored device is returned as read, and the name and type derived from the request go unused.
result::Result<models::Device> API::upsertRequestedDevice(const models::User& user,
                                                          const httpserver::Request& r) {
  models::Device requested = deriveRequestedDevice(r);
  requested.Type = deriveDeviceType(r);
  if (requested.Name.empty()) requested.Name = requested.Type;
  requested.User = user;

  if (requested.UUID.IsNil()) return DB->CreateDevice(std::move(requested));

  // The owner is part of the query: a UUID of another account's device is refused like an
  // unknown one, so a client cannot take over a device it was never issued.
  models::Device query;
  query.UUID = requested.UUID;
  query.User = user;
  return DB->Device(query);
}

// Each refusal after the method check is reported as well as answered. The throttle step is the
// one place that can return without a reply, when the work must move to a thread that may wait.
void API::loginHandler(httpserver::Response& w, const httpserver::Request& r) {
  if (r.method() != "POST") {
    errorJSON(w, kMethodNotSupported, 405);
    return;
  }
  const Client client = RequestClient(r);
  if (r.body_too_large()) {
    // Unread bytes of an oversized body could otherwise be taken for the next request on the
    // connection.
    w.set_close();
    errorJSON(w, kInvalidParameters, 400);
    LoginRefused(client, nullptr, LoginRefusal::kInvalidRequest);
    return;
  }
  result::Result<models::APICredentials> credentials = DecodeAPICredentials(r.body());
  // Decoding alone is not enough: a body of "null" or one with only a user decodes without error
  // and leaves fields empty.
  if (!credentials || credentials->User.empty() || credentials->Password.empty()) {
    errorJSON(w, kInvalidParameters, 400);
    LoginRefused(client, nullptr, LoginRefusal::kInvalidRequest);
    return;
  }

  if (Throttle) {
    result::Result<std::chrono::seconds> hold = ThrottleHold(client, *credentials, r);
    if (!hold) {
      // Only where the request may not wait; the counts' failures hold nothing back.
      w.RunWhereItMayWait();
      if (!r.may_wait()) return;
    }
    // A hold of zero lets the login go on. A hold of 30 seconds answers 429 with "Retry-After:
    // 30", before any password is checked.
    if (hold && *hold > std::chrono::seconds(0)) {
      w.SetHeader("Retry-After", std::to_string(hold->count()));
      errorJSON(w, kTooManyFailedLogins, 429);
      LoginRefused(client, nullptr, LoginRefusal::kThrottled);
      return;
    }
    // bcrypt is for the workers.
    if (!r.may_wait()) {
      w.RunWhereItMayWait();
      return;
    }
  }

  auth::CredentialCheck check = Auth->CheckCredentials(*credentials);
  if (!check.ok) {
    // The reply is the same for every refusal below, so a client cannot tell an unknown user from
    // a wrong password. The reason goes only to the reporting calls.
    errorJSON(w, kInvalidCredentials, 401);
    switch (check.refusal) {
      case auth::Refusal::kUnknownUser:
        LoginRefused(client, &*credentials, LoginRefusal::kUnknownUser);
        break;
      case auth::Refusal::kAccountType:
        LoginRefused(client, &*credentials, LoginRefusal::kAccountType);
        break;
      case auth::Refusal::kNone:
      case auth::Refusal::kWrongPassword:
        LoginRefused(client, &*credentials, LoginRefusal::kWrongPassword);
        break;
      case auth::Refusal::kUnavailable:
        // No verdict on the client: neither counted nor an event (the error line says why).
        TellLogin(LoginOutcome::kRefused);
        break;
    }
    return;
  }
  const models::User& user = check.user;

  result::Result<models::Device> device = upsertRequestedDevice(user, r);
  // The password was right by now. A device UUID that is unknown or belongs to another account
  // ends here too, not just a failing database.
  if (!device) {
    log::Error("[api] loginHandler - Failed to upsert device: ", device.error());
    errorJSON(w, kDatabaseError, 401);
    TellLogin(LoginOutcome::kDatabaseError);
    return;
  }

  result::Result<std::string> access_token = Auth->CreateJWTAccessToken(user, *device);
  if (!access_token) {
    log::Error("[api] loginHandler - Failed to issue token: ", access_token.error());
    errorJSON(w, kInvalidCredentials, 401);
    TellLogin(LoginOutcome::kRefused);
    return;
  }
  // Both tokens must exist before the first cookie is set, or a failure here would leave the
  // client with half a login.
  result::Result<std::string> refresh_token = Auth->CreateJWTRefreshToken(user, *device);
  if (!refresh_token) {
    log::Error("[api] loginHandler - Failed to issue token: ", refresh_token.error());
    errorJSON(w, kInvalidCredentials, 401);
    TellLogin(LoginOutcome::kRefused);
    return;
  }

  SetCookie(w, r, SessionCookie(kAccessCookie, *access_token));
  SetCookie(w, r, SessionCookie(kRefreshCookie, *refresh_token));
  successJSON(w, kLoginSuccess, 200);
  LoginAccepted(client, user);
}

// Looks at no cookie, so logging out twice or without a login gives the same 200.
void API::logoutHandler(httpserver::Response& w, const httpserver::Request& r) {
  if (r.method() != "POST") {
    PlainTextError(w, kMethodNotSupported, 405);
    return;
  }
  AddClearingCookies(*this, w, r);
  successJSON(w, kLogoutSuccess, 200);
}

void API::refreshLoginHandler(httpserver::Response& w, const httpserver::Request& r) {
  // A missing cookie gets a bare 401. One that is present but empty goes on to the token check and
  // is refused there, which also clears the cookies.
  const std::optional<std::string_view> cookie = httpserver::Cookie(r, kRefreshCookie);
  if (!cookie) {
    log::Warning("[middleware] Cookie not found");
    w.WriteHeader(401);
    return;
  }

  const db::Wait wait = r.may_wait() ? db::Wait::kMay : db::Wait::kNever;
  result::Result<jws::Claims> claims = Auth->CheckJWTRefreshToken(std::string(*cookie), wait);
  // This must come before the general failure check: a busy database says nothing about the token,
  // and treating it as a refusal would clear the cookies of a valid login.
  if (!claims && claims.error().code == result::Errc::kWouldWait) {
    w.RunWhereItMayWait();
    return;
  }
  if (!claims) {
    AddClearingCookies(*this, w, r);
    errorJSON(w, kInvalidCredentials, 401);
    return;
  }

  std::optional<uuid::UUID> device_uuid = ClaimUUID(*claims, "did");
  std::optional<uuid::UUID> user_uuid = ClaimUUID(*claims, "sub");
  // The token itself was accepted but names no usable device or user, so the cookies are left as
  // they are.
  if (!device_uuid || !user_uuid) {
    errorJSON(w, kInvalidCredentials, 401);
    return;
  }

  models::User user;
  user.UUID = *user_uuid;
  models::Device device;
  device.UUID = *device_uuid;
  result::Result<std::string> access_token = Auth->CreateJWTAccessToken(user, device);
  if (!access_token) {
    log::Error("[api] refreshLoginHandler - Failed to issue token: ", access_token.error());
    errorJSON(w, kInvalidCredentials, 401);
    return;
  }

  // HttpOnly as at login: the renewed token is as sensitive as the first.
  SetCookie(w, r, SessionCookie(kAccessCookie, *access_token));
  successJSON(w, kRefreshSuccess, 200);
}

}  // namespace pixvale::api
