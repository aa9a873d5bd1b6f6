#include "internal/auth/auth.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "internal/auth/verification.h"
#include "pkg/bcrypt/bcrypt.h"
#include "pkg/log/log.h"

namespace pixvale::auth {

using result::Errc;

AuthManager::AuthManager(std::shared_ptr<db::DBManager> db,
                         std::shared_ptr<const config::Config> config,
                         std::shared_ptr<session::SessionManager> session, Clock clock,
                         Verifier verify)
    : DB(std::move(db)),
      Config(std::move(config)),
      Session(std::move(session)),
      clock_(std::move(clock)),
      verify_(verify ? std::move(verify) : Verifier(bcrypt::Verify)) {
  if (Config && Config->Ldap) directory_ = std::make_unique<DirectoryAccounts>(*Config->Ldap);
}

std::chrono::system_clock::time_point AuthManager::Now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

std::pair<bool, models::User> AuthManager::AuthenticateUser(
    const models::APICredentials& credentials) const {
  models::User by_name;
  by_name.Username = credentials.User;
  result::Result<models::User> user = DB->User(by_name);
  if (!user && user.error().code == Errc::kNotFound) {
    models::User by_email;
    by_email.Email = credentials.User;
    user = DB->User(by_email);
  }
  if (!user && user.error().code == Errc::kNotFound && directory_ &&
      directory_->config().AutoCreate) {
    return authenticateDirectoryNewcomer(credentials);
  }
  if (!user) {
    if (user.error().code == Errc::kNotFound) {
      log::Warning("[auth] User not found: ", credentials.User);
    } else {
      log::Error(user.error().message);
    }
    // Without this a refusal for an unknown name would answer faster than a wrong password.
    SpendDummyVerification(verify_, credentials.Password);
    return {false, models::User{}};
  }

  log::Info("[auth] Authenticating user: ", user->Username);
  if (user->AuthType == "Local") {
    const bool ok = authenticateLocalUser(*user, credentials.Password);
    return {ok, std::move(*user)};
  }
  if (user->AuthType == "LDAP" && directory_) {
    const bool ok = authenticateDirectoryUser(*user, credentials.Password);
    return {ok, std::move(*user)};
  }
  // "LDAP" without a directory, and every other type, stay refused.
  SpendDummyVerification(verify_, credentials.Password);
  return {false, std::move(*user)};
}

}  // namespace pixvale::auth
