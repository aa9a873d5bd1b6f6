#pragma once

#include <string>
#include <string_view>

#include "pkg/result/result.h"

namespace pixvale::db {

// The cost of every new password hash.
inline constexpr int kBcryptCost = 10;

// kInvalidArgument for a password holding a NUL byte or longer than 72 bytes, which bcrypt
// would silently cut; the rule BcryptHash applies.
result::Status CheckBcryptPassword(std::string_view password);

// The "$2a$" hash text (60 characters) of `password` at `cost`, with a fresh 16-byte salt from
// the system's secure source. kInvalidArgument for a password holding a NUL byte or longer
// than 72 bytes (bcrypt would silently cut it); kInternal when the library fails. Thread-safe.
result::Result<std::string> BcryptHash(std::string_view password, int cost);

// True when `hash` is a bcrypt hash text of `password`. A text that is no bcrypt hash, and a
// password that BcryptHash would refuse, give false. Compares in constant time. Thread-safe.
bool BcryptVerify(std::string_view password, std::string_view hash);

// False for a password that BcryptHash refuses: one holding a NUL byte or longer than 72 bytes.
bool BcryptAcceptsPassword(std::string_view password);

}  // namespace pixvale::db
