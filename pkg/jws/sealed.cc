/*
 * Provides random bytes, SHA-256 and authenticated encryption of short texts with AES-256-GCM.
 * Sealer::Derive turns a secret and a purpose into a key, Seal encrypts under it, and Open
 * reverses Seal. Sealed text is base64url of nonce, ciphertext and tag in that order, and Open
 * finds the parts by their fixed sizes alone. Opening needs the same secret, purpose and context
 * that were used for sealing.
 */
#include "pkg/jws/sealed.h"

#include <memory>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "pkg/jws/jws.h"

namespace pixvale::jws {

namespace {

using result::Errc;
using result::Error;

// 12 bytes is OpenSSL's default GCM nonce length, so neither Seal nor Open sets it. Changing a
// size here makes text sealed earlier unreadable.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfFree {
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
// Chosen for a non-const string, to give OpenSSL a place to write; the string must already have
// its full size.
unsigned char* Bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

result::Result<std::string> RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(Bytes(out), static_cast<int>(count)) != 1) {
    return Error{Errc::kInternal, "random source failed"};
  }
  return out;
}

// Returns the 32 raw digest bytes, not hex.
result::Result<std::string> Sha256(std::string_view data) {
  std::string out(32, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), Bytes(out), &size, EVP_sha256(), nullptr) != 1 ||
      size != out.size()) {
    return Error{Errc::kInternal, "SHA-256 failed"};
  }
  return out;
}

result::Result<Sealer> Sealer::Derive(std::string_view secret, std::string_view purpose) {
  if (secret.empty()) return Error{Errc::kInvalidArgument, "empty secret"};
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!ctx) return Error{Errc::kInternal, "HKDF unavailable"};
  char digest[] = "SHA256";
  // OSSL_PARAM takes non-const pointers and stores them without copying, so these local copies
  // must live until EVP_KDF_derive returns.
  std::string key_material(secret);
  std::string info(purpose);
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key_material.data(),
                                        key_material.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  Sealer sealer;
  if (EVP_KDF_derive(ctx.get(), sealer.key_.data(), sealer.key_.size(), params) != 1) {
    return Error{Errc::kInternal, "HKDF failed"};
  }
  return sealer;
}

result::Result<std::string> Sealer::Seal(std::string_view plaintext,
                                         std::string_view context) const {
  // Each call draws a new nonce, as GCM loses its protection when one repeats under the same key.
  // Sealing the same text twice therefore gives different results.
  result::Result<std::string> nonce = RandomBytes(kNonceSize);
  if (!nonce) return nonce.error();
  std::string out = *nonce;
  // GCM ciphertext is as long as its plaintext: 5 bytes give 12 + 5 + 16 = 33, with the tag at
  // offset 17.
  out.resize(kNonceSize + plaintext.size() + kTagSize);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int aad_length = 0;
  int final_length = 0;
  // The order matters: key and nonce, then the context, then the text, and the tag only after the
  // final step. A null output pointer marks the context as authenticated but not encrypted, so it
  // is not stored in the result.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), Bytes(*nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &aad_length, Bytes(context),
                        static_cast<int>(context.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), Bytes(out) + kNonceSize, &length, Bytes(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), Bytes(out) + kNonceSize + length, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          Bytes(out) + kNonceSize + plaintext.size()) != 1) {
    return Error{Errc::kInternal, "sealing failed"};
  }
  return Base64URLEncode(out);
}

result::Result<std::string> Sealer::Open(std::string_view sealed, std::string_view context) const {
  const Error refused{Errc::kUnauthenticated, "sealed text refused"};
  result::Result<std::string> raw = Base64Decode(sealed);
  // Keeps the subtraction below from wrapping. Exactly 28 bytes is allowed and stands for an empty
  // text.
  if (!raw || raw->size() < kNonceSize + kTagSize) return refused;
  const std::size_t text_size = raw->size() - kNonceSize - kTagSize;
  std::string out(text_size, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int aad_length = 0;
  int final_length = 0;
  // The expected tag must be set before EVP_DecryptFinal_ex, which compares it. Until that returns
  // 1, out holds unauthenticated text, so it is returned only after the whole chain succeeds. A
  // wrong key, a wrong context and altered bytes all give the same error.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), Bytes(*raw)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &aad_length, Bytes(context),
                        static_cast<int>(context.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), Bytes(out), &length, Bytes(*raw) + kNonceSize,
                        static_cast<int>(text_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                          Bytes(*raw) + kNonceSize + text_size) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), Bytes(out) + length, &final_length) != 1) {
    return refused;
  }
  return out;
}

}  // namespace pixvale::jws
