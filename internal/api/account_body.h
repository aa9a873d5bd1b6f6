#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/result/result.h"

namespace pixvale::api {

// The most body bytes the account routes read.
inline constexpr std::size_t kAccountBodyLimit = 4096;
// The longest device name, in bytes of UTF-8.
inline constexpr std::size_t kDeviceNameLimit = 100;

// {"name": TEXT}: the new name of a device, white space at both ends removed. kInvalidArgument
// for a body that is no such JSON object, and for a name that is empty, longer than
// kDeviceNameLimit, not valid UTF-8 or holds a control character.
result::Result<std::string> DecodeDeviceName(std::string_view body);

struct PasswordChange {
  std::string current;
  std::string replacement;
};
// {"current": TEXT, "new": TEXT}. kInvalidArgument for a body that is no such JSON object, an
// empty current password, and a new one that is empty, holds a NUL byte or is longer than
// 72 bytes (the login's rules: bcrypt reads no further).
result::Result<PasswordChange> DecodePasswordChange(std::string_view body);

}  // namespace pixvale::api
