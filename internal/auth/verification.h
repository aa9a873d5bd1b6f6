#pragma once

#include <functional>
#include <string_view>

namespace pixvale::auth {

// Checks a password against a bcrypt hash text: bcrypt::Verify, unless a test looks on.
using Verifier = std::function<bool(std::string_view password, std::string_view hash)>;

// What logins without a usable account verify against: a valid hash of a random password nobody
// kept, at the cost of new hashes (db::kBcryptCost; a test ties the two), so that such a refusal
// costs what a wrong password costs.
inline constexpr std::string_view kDummyHash =
    "$2a$10$M7xbeeV6BRdwll/FBlRXyeZFmlqLtytb.3z5mJruDrScYKa7lZpn6";

// True when `password` matches `hash`, through `verify`. A password that bcrypt refuses outright
// (a NUL byte, over 72 bytes) gives false after one verification against `hash` all the same.
bool VerifyPassword(const Verifier& verify, std::string_view password, std::string_view hash);

// One verification against kDummyHash whose outcome is ignored. Thread-safe.
void SpendDummyVerification(const Verifier& verify, std::string_view password);

}  // namespace pixvale::auth
