#pragma once

// Single sign-on through an OpenID provider: the provider kept and discovered in the
// background, the sealed state of logins under way, and the way from a provider's claims to an
// account. Built only where OIDC_ISSUER_URL is set.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/json/object.hpp>

#include "internal/api/app_codes.h"
#include "internal/config/oidc_settings.h"
#include "internal/db/db.h"
#include "internal/models/models.h"
#include "pkg/jws/sealed.h"
#include "pkg/oidc/provider.h"
#include "pkg/result/result.h"

namespace pixvale::api {

// What the browser keeps between the start of a login and its callback, sealed.
struct LoginState {
  std::string state;
  std::string nonce;
  std::string verifier;
  std::chrono::sys_seconds expires;
  // For an app's login: where it ends, and the S256 challenge the app's code is bound to.
  std::string app_redirect;
  std::string app_challenge;
};

// A refusal: the short code the browser is sent back with, and the reason logged.
struct Refusal {
  std::string code;
  std::string reason;
};

// Thread-safe. The methods that reach the provider block: call them where waiting is allowed.
class SingleSignOn {
 public:
  // kInvalidArgument when OIDC_CA_FILE cannot be read or the key cannot be derived.
  static result::Result<std::shared_ptr<SingleSignOn>> New(const config::OidcConfig& config,
                                                           std::string_view jwt_secret,
                                                           std::shared_ptr<db::DBManager> db);
  ~SingleSignOn();
  SingleSignOn(const SingleSignOn&) = delete;
  SingleSignOn& operator=(const SingleSignOn&) = delete;

  // Fetches the provider's metadata on a thread of its own until it succeeds, trying again
  // every 30 seconds; returns at once.
  void StartDiscovery();

  // A fresh login: its state, and the sealed form for the cookie; an app's login with the
  // app's redirect and challenge.
  result::Result<std::pair<LoginState, std::string>> BeginLogin(
      std::string app_redirect = {}, std::string app_challenge = {}) const;
  // Whether `uri` is one of OIDC_APP_REDIRECTS, exactly.
  bool IsAppRedirect(std::string_view uri) const;
  // The provider's authorization URL for the login, discovering the provider first if it has
  // not been yet (it may block).
  std::variant<std::string, Refusal> AuthorizationURL(const LoginState& login);
  // The state sealed in `cookie`, when it is one of ours and not expired.
  std::optional<LoginState> OpenState(std::string_view cookie) const;

  // The account of a callback's code: redeemed, the ID token verified, the claims read, the
  // groups checked, the account found by (issuer, sub) or registered. It may block.
  std::variant<models::User, Refusal> CompleteLogin(std::string_view code, const LoginState& login);

  const config::OidcConfig& config() const { return config_; }
  AppCodes& app_codes() { return app_codes_; }

 private:
  SingleSignOn(config::OidcConfig config, jws::Sealer sealer, https::Client client,
               std::shared_ptr<db::DBManager> db);

  // The claims of the ID token, with what it lacks of the e-mail address, user name and groups
  // taken from the userinfo endpoint.
  std::variant<boost::json::object, Refusal> Claims(std::string_view code, const LoginState& login);
  std::variant<models::User, Refusal> Account(const boost::json::object& claims);
  bool InAllowedGroup(const boost::json::object& claims) const;

  // Holds one of the few threads allowed to wait on the provider at a time, so that a provider
  // that hangs cannot take every pool thread from the requests that do not need it.
  class Slot;

  const config::OidcConfig config_;
  const jws::Sealer sealer_;
  oidc::Provider provider_;
  std::shared_ptr<db::DBManager> db_;
  std::atomic<int> waiting_{0};
  AppCodes app_codes_;

  std::mutex stop_mutex_;
  std::condition_variable_any stop_wake_;
  std::jthread discovery_;
};

}  // namespace pixvale::api
