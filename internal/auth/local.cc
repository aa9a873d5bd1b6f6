#include <string>

#include "internal/auth/auth.h"
#include "internal/auth/verification.h"
#include "pkg/log/clip.h"
#include "pkg/log/log.h"

namespace pixvale::auth {

bool AuthManager::authenticateLocalUser(const models::User& user,
                                        const std::string& password) const {
  if (!VerifyPassword(verify_, password, user.Password)) {
    log::Warning("[auth] Authentication failed: ", log::Clip(user.Username));
    return false;
  }
  // "successfull" is the fixed text of this line: log readers match it byte for byte.
  log::Info("[auth] Authentication successfull: ", log::Clip(user.Username));
  return true;
}

}  // namespace pixvale::auth
