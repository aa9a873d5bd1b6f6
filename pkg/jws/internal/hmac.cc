// OpenSSL's SHA-256 block functions are deprecated in favour of EVP, whose first fetch sets up
// the provider and method stores: about 2 MiB of a process's memory, and per MAC a context copy
// and an allocation. The HMAC construction over them is a few lines and needs neither.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "pkg/jws/internal/hmac.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "pkg/jws/internal/same_bytes.h"

namespace pixvale::jws::detail {
namespace {

using result::Errc;
using result::Error;

constexpr std::size_t kBlockSize = SHA256_CBLOCK;

// The inner and outer hash states of one key after their padded key block, so that a MAC hashes
// only the message and the inner digest.
class KeyedState {
 public:
  ~KeyedState() { Forget(); }

  bool Holds(std::string_view key) const { return ready_ && SameBytes(key, key_); }

  bool Key(std::string_view key) {
    Forget();
    std::array<unsigned char, kBlockSize> block{};
    bool ok = true;
    if (key.size() > kBlockSize) {
      SHA256_CTX digest;
      ok = SHA256_Init(&digest) == 1 && SHA256_Update(&digest, key.data(), key.size()) == 1 &&
           SHA256_Final(block.data(), &digest) == 1;
      OPENSSL_cleanse(&digest, sizeof digest);
    } else {
      key.copy(reinterpret_cast<char*>(block.data()), key.size());
    }
    std::array<unsigned char, kBlockSize> pad{};
    for (std::size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x36;
    ok = ok && SHA256_Init(&inner_) == 1 && SHA256_Update(&inner_, pad.data(), pad.size()) == 1;
    for (std::size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x5c;
    ok = ok && SHA256_Init(&outer_) == 1 && SHA256_Update(&outer_, pad.data(), pad.size()) == 1;
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(pad.data(), pad.size());
    if (!ok) {
      Forget();
      return false;
    }
    key_.assign(key.data(), key.size());
    ready_ = true;
    return true;
  }

  bool Compute(std::string_view data, Mac& mac) const {
    SHA256_CTX inner = inner_;
    SHA256_CTX outer = outer_;
    Mac inner_digest{};
    const bool ok = SHA256_Update(&inner, data.data(), data.size()) == 1 &&
                    SHA256_Final(inner_digest.data(), &inner) == 1 &&
                    SHA256_Update(&outer, inner_digest.data(), inner_digest.size()) == 1 &&
                    SHA256_Final(mac.data(), &outer) == 1;
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
    return ok;
  }

 private:
  void Forget() {
    OPENSSL_cleanse(&inner_, sizeof inner_);
    OPENSSL_cleanse(&outer_, sizeof outer_);
    if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
    key_.clear();
    ready_ = false;
  }

  SHA256_CTX inner_{};
  SHA256_CTX outer_{};
  std::string key_;
  bool ready_ = false;
};

}  // namespace

result::Result<Mac> HmacSha256(std::string_view key, std::string_view data) {
  if (key.empty()) return Error{Errc::kInvalidArgument, "empty signing key"};
  thread_local KeyedState state;
  Mac mac{};
  if ((!state.Holds(key) && !state.Key(key)) || !state.Compute(data, mac)) {
    return Error{Errc::kInternal, "HMAC-SHA256 computation failed"};
  }
  return mac;
}

}  // namespace pixvale::jws::detail
