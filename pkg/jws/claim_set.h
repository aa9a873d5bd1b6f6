#pragma once

#include <string_view>

#include "pkg/jws/jws.h"
#include "pkg/result/result.h"

namespace pixvale::jws::detail {

// Reads a decoded payload as a claim set: "aud" a string or an array of strings; "exp", "iat",
// "nbf" numbers (fraction dropped) or decimal digit strings; "iss", "jti", "sub" strings; every
// other member kept as parsed. kInvalidArgument naming the member that breaks a rule.
result::Result<Claims> ReadClaimSet(std::string_view json_text);

}  // namespace pixvale::jws::detail
