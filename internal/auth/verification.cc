#include "internal/auth/verification.h"

#include <string_view>

#include "pkg/bcrypt/bcrypt.h"

namespace pixvale::auth {

namespace {

// Verified in place of a password that bcrypt refuses; whether it matches is never looked at.
constexpr std::string_view kStandInPassword = "a password bcrypt refused";

}  // namespace

bool VerifyPassword(const Verifier& verify, std::string_view password, std::string_view hash) {
  if (!bcrypt::AcceptsPassword(password)) {
    // bcrypt refuses it at once; spend the verification all the same, so that the refusal costs
    // what a wrong password costs.
    [[maybe_unused]] const bool ignored = verify(kStandInPassword, hash);
    return false;
  }
  return verify(password, hash);
}

void SpendDummyVerification(const Verifier& verify, std::string_view password) {
  [[maybe_unused]] const bool ignored = VerifyPassword(verify, password, kDummyHash);
}

}  // namespace pixvale::auth
