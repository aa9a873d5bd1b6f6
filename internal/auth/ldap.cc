#include <string>
#include <utility>

#include "internal/auth/auth.h"
#include "internal/auth/directory.h"
#include "pkg/log/clip.h"
#include "pkg/log/log.h"

namespace pixvale::auth {
namespace {

using result::Errc;

// The one line of a directory that failed the login for a reason the operator should see;
// refusals that are the user's (no such entry, a wrong password) add none.
void LogDirectoryTrouble(const result::Status& outcome) {
  if (outcome) return;
  if (outcome.error().code == Errc::kUnavailable) {
    log::Warning("[auth] Directory cannot be reached: ", outcome.error().message);
  } else if (outcome.error().code == Errc::kInternal) {
    log::Warning("[auth] Directory refused the search: ", outcome.error().message);
  }
}

// A directory that could not be asked, or refused the question, said nothing of the client's
// password: such a refusal is not the client's, and the login throttle must not count it.
Refusal RefusalOf(const result::Status& outcome, Refusal otherwise) {
  if (outcome) return Refusal::kNone;
  const Errc code = outcome.error().code;
  return code == Errc::kUnavailable || code == Errc::kInternal ? Refusal::kUnavailable : otherwise;
}

void Concluded(const result::Status& outcome, const std::string& username) {
  if (!outcome) {
    log::Warning("[auth] Authentication failed: ", log::Clip(username));
    return;
  }
  // "successfull" is the fixed text of this line: log readers match it byte for byte.
  log::Info("[auth] Authentication successfull: ", log::Clip(username));
}

}  // namespace

Refusal AuthManager::authenticateDirectoryUser(const models::User& user,
                                               const std::string& password) const {
  const DirectoryLogin login = directory_->Check(user.Username, password);
  LogDirectoryTrouble(login.outcome);
  Concluded(login.outcome, user.Username);
  return RefusalOf(login.outcome, Refusal::kWrongPassword);
}

std::pair<Refusal, models::User> AuthManager::authenticateDirectoryNewcomer(
    const models::APICredentials& credentials) const {
  DirectoryLogin login = directory_->Check(credentials.User, credentials.Password);
  LogDirectoryTrouble(login.outcome);
  if (!login.entry || login.entry->Username.empty()) {
    log::Warning("[auth] User not found: ", log::Clip(credentials.User));
    return {RefusalOf(login.outcome, Refusal::kUnknownUser), models::User{}};
  }
  const DirectoryEntry& entry = *login.entry;
  // The entry's own user name may name an account made at an earlier login.
  models::User by_name;
  by_name.Username = entry.Username;
  result::Result<models::User> user = DB->User(by_name);
  if (!user && user.error().code != Errc::kNotFound) {
    log::Error(user.error().message);
    return {Refusal::kUnavailable, models::User{}};
  }
  log::Info("[auth] Authenticating user: ", log::Clip(entry.Username));
  if (user) {
    // A directory entry never opens an account of another type that shares its name.
    const result::Status outcome = user->AuthType == "LDAP"
                                       ? login.outcome
                                       : result::Error{Errc::kUnauthenticated, "not LDAP"};
    Concluded(outcome, user->Username);
    return {RefusalOf(outcome, Refusal::kUnknownUser), std::move(*user)};
  }
  if (!login.outcome) {
    Concluded(login.outcome, entry.Username);
    return {RefusalOf(login.outcome, Refusal::kUnknownUser), models::User{}};
  }

  models::User account;
  account.Username = entry.Username;
  account.Email = entry.Email;
  account.AuthType = "LDAP";
  result::Result<std::string> secret = UnknowablePassword();
  if (!secret) {
    log::Error(secret.error().message);
    return {Refusal::kUnavailable, models::User{}};
  }
  account.Password = *std::move(secret);
  result::Result<models::User> created =
      DB->CreateUser(std::move(account), db::DBManager::MissingEmail::kNull);
  if (!created) {
    log::Error("[auth] Cannot create the account of ", entry.DN, ": ", created.error().message);
    Concluded(created.error(), entry.Username);
    return {Refusal::kUnavailable, models::User{}};
  }
  Concluded(result::Ok(), created->Username);
  return {Refusal::kNone, *std::move(created)};
}

}  // namespace pixvale::auth
