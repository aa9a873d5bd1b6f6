/*
 * Checks a password against the user's stored one through VerifyPassword, and logs a warning
 * naming the user on failure.
 */
#include "internal/auth/auth.h"
#include "internal/auth/verification.h"
#include "pkg/log/log.h"

namespace pixvale::auth {

bool AuthManager::CheckPassword(const models::User& user, std::string_view password) const {
  if (!VerifyPassword(verify_, password, user.Password)) {
    log::Warning("[auth] Password check failed: ", user.Username);
    return false;
  }
  return true;
}

}  // namespace pixvale::auth
