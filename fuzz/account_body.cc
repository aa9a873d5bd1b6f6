// The bodies of the account routes: a device's new name and a password change. Whatever they
// accept keeps the promises of their header: a name of 1 to 100 bytes of valid UTF-8 without
// controls or spaces at its ends, a new password of 1 to 72 bytes without NUL.

#include "internal/api/account_body.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/api/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pixvale;
  using fuzz::Require;
  const std::string_view body = fuzz::Text(data, size);

  if (result::Result<std::string> name = api::DecodeDeviceName(body)) {
    Require(!name->empty() && name->size() <= api::kDeviceNameLimit, "a name's length", body);
    Require(api::ToValidUTF8(*name) == *name, "a name is valid UTF-8", body);
    Require(name->front() != ' ' && name->back() != ' ', "a name is trimmed", body);
    for (const char c : *name) {
      Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "a name has no control", body);
    }
  }
  if (result::Result<api::PasswordChange> change = api::DecodePasswordChange(body)) {
    Require(!change->current.empty(), "a current password is given", body);
    Require(!change->replacement.empty() && change->replacement.size() <= 72 &&
                change->replacement.find('\0') == std::string::npos,
            "a new password bcrypt can take", body);
  }
  return 0;
}
