#pragma once

#include "pkg/result/result.h"

namespace pixvale::db {

// "user already exists" (kAlreadyExists): CreateUser's error for a user name or e-mail address
// that a stored account, live or soft-deleted, already holds.
extern const result::Error ErrUserAlreadyExists;

// "record not found" (kNotFound): a look-up that matched no live row. Compare the code.
result::Error ErrRecordNotFound();

}  // namespace pixvale::db
