#pragma once

#include <string>

#include "pkg/result/result.h"

namespace pixvale::admin {

// A new password: the first line of standard input (its line feed, or CR LF, removed) when that is
// no terminal; otherwise typed twice at a prompt on standard error without echo, a mismatch
// refused. kInvalidArgument for an empty password or one bcrypt refuses (a NUL byte, more than
// 72 bytes); nothing is written anywhere before it is accepted.
result::Result<std::string> ReadNewPassword();

}  // namespace pixvale::admin
