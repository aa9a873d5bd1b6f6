// ID tokens as a provider's token endpoint hands them over, verified against keys of each
// algorithm and a client secret. An accepted token must satisfy every rule the verifier states.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "pkg/jws/public_key.h"
#include "pkg/oidc/oidc.h"
#include "tests/support/jws_signer.h"

namespace {

using namespace pixvale;
using fuzz::Require;

const std::vector<jws::PublicKey>& Keys() {
  static const std::vector<jws::PublicKey> keys = [] {
    std::vector<jws::PublicKey> out;
    for (jws::Algorithm algorithm :
         {jws::Algorithm::kRS256, jws::Algorithm::kES256, jws::Algorithm::kEdDSA}) {
      const tests::TestSigner signer(algorithm, "k");
      out.push_back(jws::PublicKeyFromJWK(signer.PublicJWK()).value());
    }
    return out;
  }();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view token = fuzz::Text(data, size);
  oidc::IdTokenRules rules;
  rules.issuer = "https://id.example.com";
  rules.client_id = "pixvale";
  rules.nonce = "n";
  rules.now = std::chrono::system_clock::time_point(std::chrono::seconds(1800000000));
  rules.client_secret = "secret";
  rules.hs256_allowed = size % 2 == 0;
  pixvale::result::Result<boost::json::object> claims = oidc::VerifyIdToken(token, Keys(), rules);
  if (!claims) return 0;
  // Only an HMAC under the fixed secret can be forged by the fuzzer.
  pixvale::result::Result<jws::SignedToken> split = jws::SplitSigned(token);
  Require(split.has_value() && split->algorithm == "HS256" && rules.hs256_allowed,
          "only HS256 under the secret is accepted", token);
  Require(claims->at("iss") == "https://id.example.com", "iss is the issuer", token);
  Require(claims->at("nonce") == "n", "nonce matches", token);
  Require(claims->at("sub").is_string() && !claims->at("sub").get_string().empty(), "sub is text",
          token);
  return 0;
}
