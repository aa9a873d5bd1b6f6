#pragma once

// Sealing small texts (a login's state kept by the browser) with AES-256-GCM under a key derived
// by HKDF-SHA256 from a server secret, and the random bytes and digests around it.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/result/result.h"

namespace pixvale::jws {

// `count` bytes from OpenSSL's random generator. kInternal when it fails.
result::Result<std::string> RandomBytes(std::size_t count);

// SHA-256 of `data`. kInternal when hashing fails.
result::Result<std::string> Sha256(std::string_view data);

// Thread-safe once made.
class Sealer {
 public:
  // The key is HKDF-SHA256 of `secret` with `purpose` as its info, so that one secret yields
  // unrelated keys for unrelated uses. kInvalidArgument for an empty secret.
  static result::Result<Sealer> Derive(std::string_view secret, std::string_view purpose);

  // base64url of a fresh 12-byte nonce, the ciphertext and the 16-byte tag; `context` is
  // authenticated with it and must be given again to open it.
  result::Result<std::string> Seal(std::string_view plaintext, std::string_view context) const;
  // The plaintext; kUnauthenticated for a text this key did not seal under `context`, or that
  // was changed.
  result::Result<std::string> Open(std::string_view sealed, std::string_view context) const;

 private:
  std::array<unsigned char, 32> key_{};
};

}  // namespace pixvale::jws
