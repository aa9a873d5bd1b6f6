#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/auth/directory.h"
#include "internal/auth/verification.h"
#include "internal/config/config.h"
#include "internal/db/db.h"
#include "internal/models/models.h"
#include "internal/session/session.h"
#include "pkg/jws/jws.h"
#include "pkg/result/result.h"

namespace pixvale::auth {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Why the credential check said no.
enum class Refusal : std::uint8_t {
  kNone,           // it said yes
  kUnknownUser,    // no account has the name as user name or e-mail address
  kWrongPassword,  // a wrong password, one bcrypt refuses, or a stored hash that is none
  kAccountType,    // an account of a type that cannot log in here
  kUnavailable,    // the database or the directory failed: no verdict on the client
};

struct CredentialCheck {
  bool ok = false;
  models::User user;  // the account found, when one was
  Refusal refusal = Refusal::kNone;
};

// Credential check and tokens. Holds no changing state: safe from many threads.
class AuthManager {
 public:
  // Without `clock` and `verify` it uses the system clock and bcrypt::Verify.
  AuthManager(std::shared_ptr<db::DBManager> db, std::shared_ptr<const config::Config> config,
              std::shared_ptr<session::SessionManager> session, Clock clock = {},
              Verifier verify = {});

  // (true, account) when the name (user name, then e-mail) names a "Local" account whose
  // password matches, or an "LDAP" account whose directory entry the password binds as;
  // (false, unspecified) otherwise. Every refusal without the directory costs one bcrypt check.
  // With LDAP_AUTO_CREATE, a name that finds no account but a directory entry the password
  // binds as logs in to that entry's "LDAP" account, created when there is none yet.
  std::pair<bool, models::User> AuthenticateUser(const models::APICredentials& credentials) const;
  // AuthenticateUser with the reason of a refusal; the same look-ups, checks and log lines.
  CredentialCheck CheckCredentials(const models::APICredentials& credentials) const;
  // The account that `name` names (user name first, then e-mail address), without a log line
  // or a password check: kNotFound when none does.
  result::Result<models::User> FindAccount(const std::string& name) const;

  // Whether `password` matches the stored hash of `user` (a "Local" account read from the
  // database): one bcrypt check, whatever the outcome. Logs a refusal as a warning.
  bool CheckPassword(const models::User& user, std::string_view password) const;

  // Tokens for the user and device; the error when the claims cannot be written or signed.
  result::Result<std::string> CreateJWTAccessToken(const models::User& user,
                                                   const models::Device& device) const;
  result::Result<std::string> CreateJWTRefreshToken(const models::User& user,
                                                    const models::Device& device) const;

  // The claims of a valid token, nullopt otherwise. A token refused by the signature, claim or
  // time checks prints one "failed to parse payload:  " line to standard output; the refresh
  // check refuses silently before that when the token names no readable, existing device.
  std::optional<jws::Claims> ValidateJWTAccessToken(const std::string& token) const;
  std::optional<jws::Claims> ValidateJWTRefreshToken(const std::string& token) const;
  // ValidateJWTAccessToken's verdict and printed line without reading out the claims: the check
  // of every gated request.
  bool AccessTokenValid(std::string_view token) const;
  // The refresh check with a choice of waiting for the database: kWouldWait, with nothing
  // printed, when Wait::kNever and the device cannot be read at once; kUnauthenticated when the
  // token is refused.
  result::Result<jws::Claims> CheckJWTRefreshToken(const std::string& token, db::Wait wait) const;

  std::shared_ptr<db::DBManager> DB;
  std::shared_ptr<const config::Config> Config;
  std::shared_ptr<session::SessionManager> Session;

 private:
  bool authenticateLocalUser(const models::User& user, const std::string& password) const;
  Refusal authenticateDirectoryUser(const models::User& user, const std::string& password) const;
  std::pair<Refusal, models::User> authenticateDirectoryNewcomer(
      const models::APICredentials& credentials) const;
  std::chrono::system_clock::time_point Now() const;

  Clock clock_;
  Verifier verify_;
  // When LDAP_URL names a directory.
  std::unique_ptr<DirectoryAccounts> directory_;
};

}  // namespace pixvale::auth
