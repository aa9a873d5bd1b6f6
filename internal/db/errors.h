#pragma once

#include "pkg/result/result.h"

namespace pixvale::db {

// "user already exists" (kAlreadyExists). No operation returns it yet: a duplicate account
// comes back as the engine's unique-constraint error.
extern const result::Error ErrUserAlreadyExists;

// "record not found" (kNotFound): a look-up that matched no live row. Compare the code.
result::Error ErrRecordNotFound();

}  // namespace pixvale::db
