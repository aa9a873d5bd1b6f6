/*
 * Decides whether a name and password log in, and why not when they do not. The database look-up
 * comes first and its result picks the route: a check against the stored hash, a bind at the
 * directory, or a refusal that still spends a dummy verification. The directory routes need
 * directory_, which stays null unless the configuration has an Ldap part.
 */
#include "internal/auth/auth.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "internal/auth/verification.h"
#include "pkg/bcrypt/bcrypt.h"
#include "pkg/log/clip.h"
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

result::Result<models::User> AuthManager::FindAccount(const std::string& name) const {
  models::User by_name;
  by_name.Username = name;
  result::Result<models::User> user = DB->User(by_name);
  // Just kNotFound leads to the e-mail look-up. Another error is returned as it is, so a failing
  // database is not taken for an unknown name. An account's user name also wins over the same text
  // as somebody else's e-mail address.
  if (!user && user.error().code == Errc::kNotFound) {
    models::User by_email;
    by_email.Email = name;
    user = DB->User(by_email);
  }
  return user;
}

std::pair<bool, models::User> AuthManager::AuthenticateUser(
    const models::APICredentials& credentials) const {
  CredentialCheck check = CheckCredentials(credentials);
  return {check.ok, std::move(check.user)};
}

CredentialCheck AuthManager::CheckCredentials(const models::APICredentials& credentials) const {
  result::Result<models::User> user = FindAccount(credentials.User);
  if (!user && user.error().code == Errc::kNotFound && directory_ &&
      directory_->config().AutoCreate) {
    // No account by that name here: the directory's refusal is one of an unknown name.
    auto [refusal, created] = authenticateDirectoryNewcomer(credentials);
    return {refusal == Refusal::kNone, std::move(created), refusal};
  }
  if (!user) {
    Refusal refusal = Refusal::kUnknownUser;
    if (user.error().code == Errc::kNotFound) {
      log::Warning("[auth] User not found: ", log::Clip(credentials.User));
    } else {
      log::Error(user.error().message);
      refusal = Refusal::kUnavailable;
    }
    // Without this a refusal for an unknown name would answer faster than a wrong password.
    SpendDummyVerification(verify_, credentials.Password);
    return {false, models::User{}, refusal};
  }

  log::Info("[auth] Authenticating user: ", log::Clip(user->Username));
  // The comparison is exact: "local" or an empty type matches neither branch and ends in
  // kAccountType.
  if (user->AuthType == "Local") {
    // The check reads the account, so it has to finish before the return moves the account out.
    const bool ok = authenticateLocalUser(*user, credentials.Password);
    return {ok, std::move(*user), ok ? Refusal::kNone : Refusal::kWrongPassword};
  }
  if (user->AuthType == "LDAP" && directory_) {
    const Refusal refusal = authenticateDirectoryUser(*user, credentials.Password);
    return {refusal == Refusal::kNone, std::move(*user), refusal};
  }
  // "LDAP" without a directory, and every other type, stay refused.
  SpendDummyVerification(verify_, credentials.Password);
  return {false, std::move(*user), Refusal::kAccountType};
}

}  // namespace pixvale::auth
