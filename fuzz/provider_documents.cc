// What an OpenID provider serves besides tokens: the first byte chooses the discovery document,
// the JWK Set or the token endpoint's reply; the rest is the text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "pkg/https/https.h"
#include "pkg/jws/public_key.h"
#include "pkg/oidc/oidc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pixvale;
  using fuzz::Require;
  // The selector byte must exist before data[0] is read; an input of that byte alone still tests
  // the parsers with empty text.
  if (size < 1) return 0;
  const std::string_view text = fuzz::Text(data + 1, size - 1);
  // A byte of 3 selects discovery, 4 the key set and 5 the token reply.
  switch (data[0] % 3) {
    case 0: {
      pixvale::result::Result<oidc::ProviderMetadata> metadata =
          oidc::ParseDiscovery(text, "https://id.example.com");
      // Refusing the text is a valid outcome, so the checks apply to accepted documents alone.
      if (!metadata) break;
      Require(metadata->issuer == "https://id.example.com", "the issuer is the expected one", text);
      Require(https::IsHttpsURL(metadata->authorization_endpoint) &&
                  https::IsHttpsURL(metadata->token_endpoint) &&
                  https::IsHttpsURL(metadata->jwks_uri),
              "the endpoints are https", text);
      break;
    }
    case 1: {
      pixvale::result::Result<std::vector<jws::PublicKey>> keys = jws::ParseJWKS(text);
      if (!keys) break;
      for (const jws::PublicKey& key : *keys) {
        // These keys are published, so one usable as an HMAC secret would let anybody who reads
        // the set sign tokens.
        Require(!key.Fits(jws::Algorithm::kHS256), "no key serves HMAC", text);
        // Both algorithms are tried on each key whatever its type, so a mismatched algorithm and
        // an empty signature must each end in an error.
        Require(!key.Verify(jws::Algorithm::kRS256, "a.b", "x").has_value() &&
                    !key.Verify(jws::Algorithm::kEdDSA, "a.b", "").has_value(),
                "no key verifies a made-up signature", text);
      }
      break;
    }
    default: {
      pixvale::result::Result<oidc::TokenResponse> response = oidc::ParseTokenResponse(text);
      // The parser itself has to refuse a reply without an ID token; accepting it with an empty
      // one fails here.
      if (response) Require(!response->id_token.empty(), "a reply holds an ID token", text);
      break;
    }
  }
  return 0;
}
