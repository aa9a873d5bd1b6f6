#include <string>
#include <string_view>

#include "internal/auth/auth.h"
#include "internal/auth/dummy_verification.h"
#include "internal/db/bcrypt.h"
#include "pkg/log/log.h"

namespace pixvale::auth {

namespace {

// A valid cost-10 hash of a random password nobody kept: verifying against it costs what a real
// verification costs and never succeeds in practice; its outcome is discarded anyway.
constexpr std::string_view kDummyHash =
    "$2a$10$M7xbeeV6BRdwll/FBlRXyeZFmlqLtytb.3z5mJruDrScYKa7lZpn6";

}  // namespace

void SpendDummyVerification(std::string_view password) {
  [[maybe_unused]] const bool ignored = db::BcryptVerify(password, kDummyHash);
}

bool AuthManager::authenticateLocalUser(const models::User& user,
                                        const std::string& password) const {
  if (!db::BcryptVerify(password, user.Password)) {
    log::Warning("[auth] Authentication failed: ", user.Username);
    return false;
  }
  log::Info("[auth] Authentication successfull: ", user.Username);
  return true;
}

}  // namespace pixvale::auth
