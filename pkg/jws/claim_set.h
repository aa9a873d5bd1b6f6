#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "pkg/jws/jws.h"
#include "pkg/result/result.h"

namespace pixvale::jws::detail {

// Reads a decoded payload as a claim set: "aud" a string or an array of strings; "exp", "iat",
// "nbf" numbers (fraction dropped) or decimal digit strings; "iss", "jti", "sub" strings; every
// other member kept as parsed. kInvalidArgument naming the member that breaks a rule.
result::Result<Claims> ReadClaimSet(std::string_view json_text);

// The time claims of a claim set, when present.
struct ClaimTimes {
  std::optional<std::chrono::sys_seconds> exp;
  std::optional<std::chrono::sys_seconds> iat;
  std::optional<std::chrono::sys_seconds> nbf;
};

// Checks a decoded payload as ReadClaimSet does, with the same failures, and keeps only its time
// claims.
result::Result<ClaimTimes> CheckClaimSet(std::string_view json_text);

// The time claims of a claim set in the plain form this server writes (no white space, texts of
// printable ASCII without escapes, whole numbers), read without the JSON parser; nullopt for any
// other text, which CheckClaimSet then reads with the parser.
std::optional<ClaimTimes> ReadPlainClaimSet(std::string_view json_text);

}  // namespace pixvale::jws::detail
