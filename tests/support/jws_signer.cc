/*
 * Builds tokens whose signature covers exactly the text that is sent: Sealed joins header and
 * payload, the result is signed as one string, and the encoded signature is appended to that same
 * string. A TestSigner makes its key once, in the constructor; PublicJWK reads the public half and
 * Sign uses the private half, so tokens and JWK of one object match. SignWithSecret needs no
 * object. Failed key generation or signing aborts the program, so no test goes on with a broken
 * token.
 */
#include "tests/support/jws_signer.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <boost/json/serialize.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "tests/support/jws_oracle.h"

namespace pixvale::tests {

namespace {

namespace json = boost::json;
using jws::Algorithm;
using jws::AlgorithmName;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "test signer: %s\n", what);
  std::abort();
}

std::string Text(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Gives the number as big-endian bytes without leading zeros, the form a JWK wants for "n" and
// "e": 65537 becomes the three bytes 01 00 01. OpenSSL allocates the number because the pointer
// starts as null, so it must be freed here.
std::string BigNumberParam(EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) Die("no key parameter");
  std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(number)));
  BN_bn2bin(number, bytes.data());
  BN_free(number);
  return Text(bytes.data(), bytes.size());
}

// The buffer is ample for both uses: an uncompressed P-256 point takes 65 bytes and an Ed25519
// public key 32.
std::string OctetParam(EVP_PKEY* key, const char* name) {
  unsigned char buffer[256];
  std::size_t size = 0;
  if (EVP_PKEY_get_octet_string_param(key, name, buffer, sizeof buffer, &size) != 1) {
    Die("no key parameter");
  }
  return Text(buffer, size);
}

std::string Sealed(const json::object& header, std::string_view payload_json) {
  return Base64UrlEncode(json::serialize(header)) + "." + Base64UrlEncode(payload_json);
}

}  // namespace

TestSigner::TestSigner(Algorithm algorithm, std::string key_id)
    : algorithm_(algorithm), key_id_(std::move(key_id)) {
  EVP_PKEY* key = nullptr;
  switch (algorithm) {
    case Algorithm::kRS256:
    case Algorithm::kPS256:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048));
      break;
    case Algorithm::kES256:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case Algorithm::kEdDSA:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
    // An HMAC secret has no public half to publish; SignWithSecret makes such tokens.
    case Algorithm::kHS256:
      Die("HS256 has no key pair");
  }
  if (key == nullptr) Die("key generation failed");
  // Copies of a signer share this one key, and the last of them releases it through OpenSSL's own
  // function.
  key_ = std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

json::object TestSigner::PublicJWK() const {
  json::object jwk{{"kid", key_id_}, {"use", "sig"}, {"alg", AlgorithmName(algorithm_)}};
  EVP_PKEY* key = key_.get();
  switch (algorithm_) {
    case Algorithm::kRS256:
    case Algorithm::kPS256:
      jwk["kty"] = "RSA";
      jwk["n"] = Base64UrlEncode(BigNumberParam(key, OSSL_PKEY_PARAM_RSA_N));
      jwk["e"] = Base64UrlEncode(BigNumberParam(key, OSSL_PKEY_PARAM_RSA_E));
      break;
    case Algorithm::kES256: {
      jwk["kty"] = "EC";
      jwk["crv"] = "P-256";
      // The uncompressed point: 0x04, x, y.
      std::string point = OctetParam(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
      // Offset 1 skips the 0x04 byte; x fills bytes 1 to 32 and y bytes 33 to 64.
      jwk["x"] = Base64UrlEncode(point.substr(1, 32));
      jwk["y"] = Base64UrlEncode(point.substr(33, 32));
      break;
    }
    case Algorithm::kEdDSA:
      jwk["kty"] = "OKP";
      jwk["crv"] = "Ed25519";
      jwk["x"] = Base64UrlEncode(OctetParam(key, OSSL_PKEY_PARAM_PUB_KEY));
      break;
    // Not reached, since the constructor aborts for HS256.
    case Algorithm::kHS256:
      break;
  }
  return jwk;
}

std::string TestSigner::Sign(std::string_view payload_json, const json::object& extra) const {
  json::object header{{"alg", AlgorithmName(algorithm_)}, {"kid", key_id_}, {"typ", "JWT"}};
  // An "alg" in `extra` changes the header alone: the signature below still follows algorithm_,
  // which lets a test make a token that lies about its algorithm.
  for (const auto& member : extra) header[member.key()] = member.value();
  const std::string input = Sealed(header, payload_json);

  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pkey_ctx = nullptr;
  // Ed25519 does its own hashing, and OpenSSL refuses a separate digest for it. It also signs in
  // one shot only, hence EVP_DigestSign rather than update and final calls.
  const EVP_MD* digest = algorithm_ == Algorithm::kEdDSA ? nullptr : EVP_sha256();
  if (EVP_DigestSignInit(ctx.get(), &pkey_ctx, digest, nullptr, key_.get()) != 1) {
    Die("sign init failed");
  }
  // An RSA key signs with PKCS #1 v1.5 padding by default, which is RS256. This must follow the
  // init call, which supplies pkey_ctx; ctx keeps ownership of it.
  if (algorithm_ == Algorithm::kPS256 &&
      (EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, RSA_PKCS1_PSS_PADDING) != 1 ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(pkey_ctx, RSA_PSS_SALTLEN_DIGEST) != 1)) {
    Die("PSS set-up failed");
  }
  std::size_t size = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  // With no buffer this call only reports the largest possible size. The second call sets the real
  // one, which can be smaller for a DER signature, so `size` and not the vector's length counts
  // afterwards.
  if (EVP_DigestSign(ctx.get(), nullptr, &size, data, input.size()) != 1) Die("sign failed");
  std::vector<unsigned char> signature(size);
  if (EVP_DigestSign(ctx.get(), signature.data(), &size, data, input.size()) != 1) {
    Die("sign failed");
  }
  std::string raw = Text(signature.data(), size);
  if (algorithm_ == Algorithm::kES256) {
    // DER to JWS's r || s.
    const unsigned char* p = signature.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(size));
    if (sig == nullptr) Die("no ECDSA signature");
    unsigned char rs[64];
    // Padded to 32 bytes each, because a value with a leading zero byte would otherwise come out
    // shorter and shift the boundary between r and s.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs + 32, 32);
    ECDSA_SIG_free(sig);
    raw = Text(rs, sizeof rs);
  }
  return input + "." + Base64UrlEncode(raw);
}

std::string SignWithSecret(const json::object& header, std::string_view payload_json,
                           std::string_view secret) {
  const std::string input = Sealed(header, payload_json);
  const json::value* alg = header.if_contains("alg");
  // The closing dot stays, so the token still splits into three parts, the last one empty.
  if (alg != nullptr && alg->is_string() && alg->get_string() == "none") return input + ".";
  return input + "." + Base64UrlEncode(HmacSha256(secret, input));
}

}  // namespace pixvale::tests
