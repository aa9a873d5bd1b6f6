/*
 * Turns JWK text into OpenSSL public keys and checks compact JWS signatures with them. ParseJWKS
 * filters a set and hands each remaining entry to PublicKeyFromJWK, which picks a builder by
 * "kty"; the builders decode the members, fill an OpenSSL parameter list and import it through
 * FromData. A token goes through SplitSigned first, which verifies nothing, and its signing input
 * and signature then go to PublicKey::Verify or, for a shared secret, VerifyHS256. Verify asks
 * Fits before it touches OpenSSL, so the algorithm a token names cannot make a key work in a way
 * its type or its own "alg" rules out.
 */
#include "pkg/jws/public_key.h"

#include <system_error>
#include <utility>

#include <boost/json/parse.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "pkg/jws/internal/hmac.h"
#include "pkg/jws/jws.h"

namespace pixvale::jws {

namespace {

namespace json = boost::json;
using result::Errc;
using result::Error;

// Applied in Fits, not on import: a 1024-bit key still parses, but then fits no algorithm.
constexpr int kMinimumRSABits = 2048;
constexpr std::size_t kP256Coordinate = 32;
constexpr std::size_t kEd25519Key = 32;

Error Invalid(std::string message) { return Error{Errc::kInvalidArgument, std::move(message)}; }

// These deleters let unique_ptr own OpenSSL handles, so the early returns below need no cleanup of
// their own.
struct ParamBuildFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct EcdsaSigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

// The decoded bytes of a base64url text member.
result::Result<std::string> Member(const json::object& jwk, std::string_view name) {
  // Absent and non-text members give the same error. An empty decoded value is refused too, so the
  // callers can count on at least one byte.
  const json::value* value = jwk.if_contains(name);
  if (value == nullptr || !value->is_string()) {
    return Invalid("JWK member \"" + std::string(name) + "\" missing");
  }
  const json::string& text = value->get_string();
  result::Result<std::string> bytes = Base64Decode(std::string_view(text.data(), text.size()));
  if (!bytes || bytes->empty()) {
    return Invalid("JWK member \"" + std::string(name) + "\" malformed");
  }
  return bytes;
}

// A member that is present but not text reads as absent. Callers compare the optional directly
// with a literal, and nullopt equals no literal, so a missing "crv" fails the same test as a wrong
// one.
std::optional<std::string> Text(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// A public key of `type` from the parameters `build` holds.
result::Result<std::shared_ptr<EVP_PKEY>> FromData(const char* type, OSSL_PARAM_BLD* build) {
  // The builder holds references to the numbers and buffers pushed into it, so the caller's values
  // must live until this call, which copies them into the parameter array.
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) {
    return Error{Errc::kInternal, "cannot set up key import"};
  }
  EVP_PKEY* key = nullptr;
  // A failure here is blamed on the JWK, since the setup above has succeeded; an EC point that is
  // off the curve is caught at this step.
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return Invalid(std::string("JWK is no valid ") + type + " key");
  }
  // The shared_ptr takes over the raw key with its OpenSSL free function, so copies of a PublicKey
  // share one handle and the last one releases it.
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// Reads the bytes as an unsigned big-endian number: 01 00 01 becomes 65537. Null means OpenSSL
// failed to make the number, which RSAKey reports as internal.
std::unique_ptr<BIGNUM, BnFree> Number(const std::string& bytes) {
  return std::unique_ptr<BIGNUM, BnFree>(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                static_cast<int>(bytes.size()), nullptr));
}

// Checks only that both members are present and decode to something. Modulus size is left to Fits.
result::Result<std::shared_ptr<EVP_PKEY>> RSAKey(const json::object& jwk) {
  result::Result<std::string> n = Member(jwk, "n");
  if (!n) return n.error();
  result::Result<std::string> e = Member(jwk, "e");
  if (!e) return e.error();
  std::unique_ptr<BIGNUM, BnFree> modulus = Number(*n);
  std::unique_ptr<BIGNUM, BnFree> exponent = Number(*e);
  std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> build(OSSL_PARAM_BLD_new());
  if (!modulus || !exponent || !build ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1) {
    return Error{Errc::kInternal, "cannot build RSA key parameters"};
  }
  return FromData("RSA", build.get());
}

result::Result<std::shared_ptr<EVP_PKEY>> P256Key(const json::object& jwk) {
  if (Text(jwk, "crv") != "P-256") return Invalid("JWK curve not supported");
  result::Result<std::string> x = Member(jwk, "x");
  if (!x) return x.error();
  result::Result<std::string> y = Member(jwk, "y");
  if (!y) return y.error();
  // JWK coordinates have a fixed width, leading zeros included. The exact length also matters for
  // the join below, where x and y are told apart only by position.
  if (x->size() != kP256Coordinate || y->size() != kP256Coordinate) {
    return Invalid("JWK P-256 coordinates malformed");
  }
  // Uncompressed point encoding: the marker byte 04, then x, then y, which makes 1 + 32 + 32 = 65
  // bytes.
  std::string point = "\x04" + *x + *y;
  std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> build(OSSL_PARAM_BLD_new());
  // The length 0 tells OpenSSL to measure the group name itself; prime256v1 is its name for P-256.
  if (!build ||
      OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) !=
          1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                       point.size()) != 1) {
    return Error{Errc::kInternal, "cannot build EC key parameters"};
  }
  return FromData("EC", build.get());
}

result::Result<std::shared_ptr<EVP_PKEY>> Ed25519Key(const json::object& jwk) {
  if (Text(jwk, "crv") != "Ed25519") return Invalid("JWK curve not supported");
  result::Result<std::string> x = Member(jwk, "x");
  if (!x) return x.error();
  if (x->size() != kEd25519Key) return Invalid("JWK Ed25519 key malformed");
  std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> build(OSSL_PARAM_BLD_new());
  // An Ed25519 public key is the 32 raw bytes themselves, so it needs neither a group name nor a
  // point prefix.
  if (!build || OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, x->data(),
                                                 x->size()) != 1) {
    return Error{Errc::kInternal, "cannot build Ed25519 key parameters"};
  }
  return FromData("ED25519", build.get());
}

// JWS's ES256 signature is r || s, 32 bytes each; OpenSSL verifies the DER form.
std::optional<std::string> ES256ToDER(std::string_view signature) {
  // Exactly 64 bytes are required, because both reads below take 32 bytes without a further check.
  if (signature.size() != 2 * kP256Coordinate) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(signature.data());
  std::unique_ptr<ECDSA_SIG, EcdsaSigFree> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(bytes, kP256Coordinate, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + kP256Coordinate, kP256Coordinate, nullptr);
  // On success ECDSA_SIG_set0 takes ownership of r and s, and sig frees them. On each failure path
  // they still belong to this function, so they are freed here; BN_free ignores null.
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  // With a null output pointer, i2d_ECDSA_SIG allocates the buffer, which has to go back through
  // OPENSSL_free once it is copied. The DER length varies with the values of r and s, so it is
  // taken from the return value.
  const int length = i2d_ECDSA_SIG(sig.get(), &der);
  if (length <= 0) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

}  // namespace

// The match is exact and case-sensitive: "rs256" gives nullopt.
std::optional<Algorithm> AlgorithmNamed(std::string_view name) {
  if (name == "RS256") return Algorithm::kRS256;
  if (name == "PS256") return Algorithm::kPS256;
  if (name == "ES256") return Algorithm::kES256;
  if (name == "EdDSA") return Algorithm::kEdDSA;
  if (name == "HS256") return Algorithm::kHS256;
  return std::nullopt;
}

std::string_view AlgorithmName(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kRS256:
      return "RS256";
    case Algorithm::kPS256:
      return "PS256";
    case Algorithm::kES256:
      return "ES256";
    case Algorithm::kEdDSA:
      return "EdDSA";
    // HS256 leaves the switch and is returned below. A new enumerator without a case here would
    // also come out as "HS256".
    case Algorithm::kHS256:
      break;
  }
  return "HS256";
}

bool PublicKey::Fits(Algorithm algorithm) const {
  // A default-constructed key has no handle and stops here, so the calls below and in Verify get a
  // non-null one. The foreign flag is tested apart from algorithm_, which is empty for an unknown
  // "alg" and would otherwise read as no restriction.
  if (!key_ || foreign_algorithm_) return false;
  if (algorithm_ && *algorithm_ != algorithm) return false;
  switch (algorithm) {
    case Algorithm::kRS256:
    case Algorithm::kPS256:
      return type_ == "RSA" && EVP_PKEY_get_bits(key_.get()) >= kMinimumRSABits;
    case Algorithm::kES256:
      return type_ == "EC";
    case Algorithm::kEdDSA:
      return type_ == "OKP";
    case Algorithm::kHS256:
      break;
  }
  return false;
}

// Returns kUnauthenticated for a signature that does not match and kInternal when OpenSSL cannot
// be set up, so callers can tell a refused token from a broken environment.
result::Status PublicKey::Verify(Algorithm algorithm, std::string_view signing_input,
                                 std::string_view signature) const {
  const Error mismatch{Errc::kUnauthenticated, "signature mismatch"};
  if (!Fits(algorithm)) return Error{Errc::kUnauthenticated, "key does not fit the algorithm"};
  // Declared outside the branch because signature is re-pointed at this buffer and is read again
  // by EVP_DigestVerify at the end.
  std::string der;
  if (algorithm == Algorithm::kES256) {
    std::optional<std::string> converted = ES256ToDER(signature);
    if (!converted) return mismatch;
    der = std::move(*converted);
    signature = der;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return Error{Errc::kInternal, "cannot set up verification"};
  // Ed25519 does its own hashing, and OpenSSL expects no digest for it; the other algorithms that
  // pass Fits use SHA-256.
  const EVP_MD* digest = algorithm == Algorithm::kEdDSA ? nullptr : EVP_sha256();
  // Filled in by EVP_DigestVerifyInit and owned by ctx, so it must not be freed here.
  EVP_PKEY_CTX* pkey_ctx = nullptr;
  if (EVP_DigestVerifyInit(ctx.get(), &pkey_ctx, digest, nullptr, key_.get()) != 1) {
    return Error{Errc::kInternal, "cannot set up verification"};
  }
  // RSA keys default to PKCS #1 v1.5 padding, which is what RS256 needs. PS256 must switch to PSS
  // with a salt as long as the digest, 32 bytes, after the init and before the verification.
  if (algorithm == Algorithm::kPS256 &&
      (EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, RSA_PKCS1_PSS_PADDING) != 1 ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(pkey_ctx, RSA_PSS_SALTLEN_DIGEST) != 1)) {
    return Error{Errc::kInternal, "cannot set up PSS verification"};
  }
  // The one-shot call is needed because Ed25519 has no incremental update. It returns 0 for a
  // mismatch and may return a negative value for other errors; anything but 1 counts as a
  // mismatch.
  const int verified = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size());
  if (verified != 1) return mismatch;
  return result::Ok();
}

result::Result<PublicKey> PublicKeyFromJWK(const json::object& jwk) {
  std::optional<std::string> type = Text(jwk, "kty");
  if (!type) return Invalid("JWK member \"kty\" missing");
  PublicKey key;
  // Starts as the error for an unsupported type, which stays in place when none of the three
  // comparisons matches.
  result::Result<std::shared_ptr<EVP_PKEY>> made = Invalid("JWK key type not supported");
  if (*type == "RSA") made = RSAKey(jwk);
  if (*type == "EC") made = P256Key(jwk);
  if (*type == "OKP") made = Ed25519Key(jwk);
  if (!made) return made.error();
  key.key_ = std::move(*made);
  key.type_ = *type;
  key.id_ = Text(jwk, "kid").value_or("");
  if (std::optional<std::string> alg = Text(jwk, "alg")) {
    key.algorithm_ = AlgorithmNamed(*alg);
    // An "alg" of HS256 is known by name but makes no sense for a public key, so it blocks the key
    // just as an unknown name does. The key still parses; only Fits turns it down.
    key.foreign_algorithm_ = !key.algorithm_ || *key.algorithm_ == Algorithm::kHS256;
  }
  return key;
}

result::Result<std::vector<PublicKey>> ParseJWKS(std::string_view json_text) {
  std::error_code ec;
  const json::value set = json::parse(json::string_view(json_text.data(), json_text.size()), ec);
  // Points into set, which must therefore outlive the loop. A parse error, a non-object and a
  // missing "keys" all lead to null.
  const json::value* keys = ec || !set.is_object() ? nullptr : set.get_object().if_contains("keys");
  if (keys == nullptr || !keys->is_array()) return Invalid("no JWK Set");
  std::vector<PublicKey> out;
  for (const json::value& entry : keys->get_array()) {
    if (!entry.is_object()) return Invalid("JWK Set entry is no object");
    const json::object& jwk = entry.get_object();
    std::optional<std::string> use = Text(jwk, "use");
    // A key without "use" is kept. The test comes before any key material is read, so a malformed
    // encryption key does not fail the set.
    if (use && *use != "sig") continue;
    std::optional<std::string> type = Text(jwk, "kty");
    // These filters repeat checks that PublicKeyFromJWK makes, because there an unsupported type
    // or curve is an error, and one such key would fail the whole set.
    if (type != "RSA" && type != "EC" && type != "OKP") continue;
    if (type == "EC" && Text(jwk, "crv") != "P-256") continue;
    if (type == "OKP" && Text(jwk, "crv") != "Ed25519") continue;
    result::Result<PublicKey> key = PublicKeyFromJWK(jwk);
    if (!key) return key.error();
    out.push_back(std::move(*key));
  }
  return out;
}

result::Status VerifyHS256(std::string_view secret, std::string_view signing_input,
                           std::string_view signature) {
  result::Result<detail::Mac> mac = detail::HmacSha256(secret, signing_input);
  if (!mac) return mac.error();
  // The length is compared first, since CRYPTO_memcmp reads mac->size() bytes from both sides.
  if (signature.size() != mac->size() ||
      CRYPTO_memcmp(signature.data(), mac->data(), mac->size()) != 0) {
    return Error{Errc::kUnauthenticated, "signature mismatch"};
  }
  return result::Ok();
}

result::Result<SignedToken> SplitSigned(std::string_view token) {
  const std::size_t first = token.find('.');
  // Without a first dot the second search is skipped, as npos + 1 would wrap to 0 and search from
  // the start.
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return Invalid("malformed token: expected three segments");
  }
  SignedToken out;
  result::Result<std::string> header = Base64Decode(token.substr(0, first));
  if (!header) return Invalid("malformed header segment");
  std::error_code ec;
  json::value header_json = json::parse(json::string_view(header->data(), header->size()), ec);
  if (ec || !header_json.is_object()) return Invalid("malformed header segment");
  out.header = std::move(header_json.get_object());
  std::optional<std::string> alg = Text(out.header, "alg");
  if (!alg) return Invalid("header without \"alg\"");
  out.algorithm = std::move(*alg);
  if (const json::value* kid = out.header.if_contains("kid")) {
    if (!kid->is_string()) return Invalid("header \"kid\" is no text");
    out.key_id = std::string(kid->get_string());
  }
  // For "aa.bb.cc" the dots are at 2 and 5, so this takes 5 - 2 - 1 = 2 characters from index 3,
  // "bb".
  result::Result<std::string> payload = Base64Decode(token.substr(first + 1, second - first - 1));
  if (!payload) return Invalid("malformed payload segment");
  out.payload = std::move(*payload);
  result::Result<std::string> signature = Base64Decode(token.substr(second + 1));
  if (!signature) return Invalid("malformed signature segment");
  out.signature = std::move(*signature);
  // Keeps the original encoded text up to the second dot. The signature covers exactly these
  // characters, and encoding the decoded parts again could give different ones.
  out.signing_input = std::string(token.substr(0, second));
  return out;
}

}  // namespace pixvale::jws
