#include "pkg/bcrypt/bcrypt.h"

#include <cstddef>
#include <memory>

#include <crypt.h>

namespace pixvale::bcrypt {
namespace {

constexpr std::size_t kMaxPasswordBytes = 72;
constexpr std::size_t kHashLength = 60;

}  // namespace

result::Status CheckPassword(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) {
    return result::Error{result::Errc::kInvalidArgument, "bcrypt: password contains a NUL byte"};
  }
  if (password.size() > kMaxPasswordBytes) {
    return result::Error{result::Errc::kInvalidArgument,
                         "bcrypt: password length exceeds 72 bytes"};
  }
  return result::Ok();
}

namespace {

bool IsBcryptAlphabet(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '/';
}

// "$2?$cc$" followed by 53 characters of bcrypt's base-64 alphabet; anything else is refused
// before it reaches crypt, which would otherwise accept settings of other, weaker methods.
bool LooksLikeBcrypt(std::string_view hash) {
  if (hash.size() != kHashLength) return false;
  if (hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$') return false;
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return false;
  for (std::size_t i = 7; i < hash.size(); ++i) {
    if (!IsBcryptAlphabet(hash[i])) return false;
  }
  return true;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(
        diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

// crypt_rn wants NUL-terminated texts; the password was checked to hold no NUL byte.
const char* Crypt(const std::string& password, const std::string& setting, crypt_data& data) {
  const char* out = crypt_rn(password.c_str(), setting.c_str(), &data, sizeof(data));
  // Failure is a NULL or a text starting with '*', depending on the library's configuration.
  if (out == nullptr || out[0] == '*') return nullptr;
  return out;
}

}  // namespace

result::Result<std::string> Hash(std::string_view password, int cost) {
  if (result::Status ok = CheckPassword(password); !ok) return ok.error();

  char setting[CRYPT_GENSALT_OUTPUT_SIZE] = {};
  // A NULL random-bytes argument makes the library draw the salt from the OS's secure source.
  if (crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                       static_cast<int>(sizeof(setting))) == nullptr ||
      setting[0] == '*') {
    return result::Error{result::Errc::kInternal, "bcrypt: unable to make a salt"};
  }

  auto data = std::make_unique<crypt_data>();
  const char* out = Crypt(std::string(password), setting, *data);
  if (out == nullptr) return result::Error{result::Errc::kInternal, "bcrypt: hashing failed"};
  std::string hash(out);
  if (hash.size() != kHashLength) {
    return result::Error{result::Errc::kInternal, "bcrypt: unexpected hash length"};
  }
  return hash;
}

bool AcceptsPassword(std::string_view password) {
  return static_cast<bool>(CheckPassword(password));
}

bool Verify(std::string_view password, std::string_view hash) {
  if (!CheckPassword(password)) return false;
  if (!LooksLikeBcrypt(hash)) return false;
  auto data = std::make_unique<crypt_data>();
  const char* out = Crypt(std::string(password), std::string(hash), *data);
  if (out == nullptr) return false;
  return ConstantTimeEqual(out, hash);
}

}  // namespace pixvale::bcrypt
