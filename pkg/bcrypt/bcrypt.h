#pragma once

// bcrypt password hashes through libxcrypt, whose calls stay in bcrypt.cc.

#include <string>
#include <string_view>

#include "pkg/result/result.h"

namespace pixvale::bcrypt {

// kInvalidArgument for a password holding a NUL byte or longer than 72 bytes, which bcrypt
// would silently cut; the rule Hash applies.
result::Status CheckPassword(std::string_view password);

// The "$2a$" hash text (60 characters) of `password` at `cost`, with a fresh 16-byte salt from
// the system's secure source. kInvalidArgument for a password holding a NUL byte or longer
// than 72 bytes (bcrypt would silently cut it); kInternal when the library fails. Thread-safe.
result::Result<std::string> Hash(std::string_view password, int cost);

// True when `hash` is a bcrypt hash text of `password`. A text that is no bcrypt hash, and a
// password that Hash would refuse, give false. Compares in constant time. Thread-safe.
bool Verify(std::string_view password, std::string_view hash);

// False for a password that Hash refuses: one holding a NUL byte or longer than 72 bytes.
bool AcceptsPassword(std::string_view password);

}  // namespace pixvale::bcrypt
