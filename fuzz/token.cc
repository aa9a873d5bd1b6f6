// Tokens. The first byte chooses the mode, the second gives the length of the key that
// follows. Mode "raw" (even byte): the rest is a token to verify. Mode "signed" (odd byte): the
// rest is a payload, then a NUL byte and an edit; the payload is signed, the edit applied to the
// token, and the result verified.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/check.h"
#include "pkg/jws/claim_set.h"
#include "pkg/jws/jws.h"

namespace {

using namespace pixvale;
using fuzz::Require;

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1800000000));

struct Parts {
  std::string_view signing_input;
  std::string_view payload;
  std::string_view signature;
};

// Header, payload and signature when the token has three segments.
bool SplitToken(std::string_view token, Parts& parts) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return false;
  const std::size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return false;
  }
  parts = {token.substr(0, second), token.substr(first + 1, second - first - 1),
           token.substr(second + 1)};
  return true;
}

bool IsTimeFailure(const pixvale::result::Error& error) {
  return error.message == "exp not satisfied" || error.message == "iat not satisfied" ||
         error.message == "nbf not satisfied";
}

// The typed claims hold their types whatever the payload said.
void CheckTypes(const jws::Claims& claims) {
  for (const auto& [name, value] : claims.values()) {
    if (name == "exp" || name == "iat" || name == "nbf") {
      Require(std::holds_alternative<std::chrono::sys_seconds>(value), "time claims are times");
    } else if (name == "aud") {
      Require(std::holds_alternative<std::vector<std::string>>(value), "aud is a list of texts");
    } else if (name == "iss" || name == "jti" || name == "sub") {
      Require(std::holds_alternative<std::string>(value), "text claims are texts");
    } else {
      Require(std::holds_alternative<boost::json::value>(value), "other claims are JSON");
    }
  }
}

bool HoldsFraction(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::double_:
      return true;
    case boost::json::kind::array:
      for (const boost::json::value& element : value.get_array()) {
        if (HoldsFraction(element)) return true;
      }
      return false;
    case boost::json::kind::object:
      for (const boost::json::key_value_pair& member : value.get_object()) {
        if (HoldsFraction(member.value())) return true;
      }
      return false;
    default:
      return false;
  }
}

bool HoldsFraction(const jws::Claims& claims) {
  for (const auto& [name, value] : claims.values()) {
    const auto* json = std::get_if<boost::json::value>(&value);
    if (json != nullptr && HoldsFraction(*json)) return true;
  }
  return false;
}

// Check gives Verify's verdict, and the same failure.
void RequireCheckAgrees(std::string_view token, std::string_view key,
                        const pixvale::result::Result<jws::Claims>& verified) {
  const pixvale::result::Status checked = jws::Check(token, key, kNow);
  Require(checked.has_value() == verified.has_value() &&
              (verified || (checked.error().code == verified.error().code &&
                            checked.error().message == verified.error().message)),
          "checking and verifying agree", token);
}

// An accepted token: what it says survives writing and signing again, and re-signing its
// payload gives the same signature whenever the text is the one signing makes.
void CheckAccepted(std::string_view token, std::string_view key, const jws::Claims& claims) {
  CheckTypes(claims);
  Parts parts;
  Require(SplitToken(token, parts), "an accepted token has three segments", token);
  pixvale::result::Result<std::string> payload = jws::Base64Decode(parts.payload);
  Require(payload.has_value(), "an accepted token's payload decodes", token);
  pixvale::result::Result<std::string> resigned = jws::Sign(*payload, key);
  Require(resigned.has_value(), "an accepted payload signs again", token);
  Parts again;
  Require(SplitToken(*resigned, again), "a signed token has three segments", *resigned);
  if (again.signing_input == parts.signing_input) {
    Require(
        jws::Base64Decode(again.signature).value() == jws::Base64Decode(parts.signature).value(),
        "an accepted token re-signs to the same signature", token);
  }

  pixvale::result::Result<std::string> encoded = jws::EncodePayload(claims);
  if (!encoded) {
    Require(encoded.error().code == pixvale::result::Errc::kInternal,
            "only unwritable numbers stop the claims being written", token);
    return;
  }
  pixvale::result::Result<std::string> rewritten = jws::Sign(*encoded, key);
  Require(rewritten.has_value(), "written claims sign", *encoded);
  pixvale::result::Result<jws::Claims> reread = jws::Verify(*rewritten, key, kNow);
  Require(reread || IsTimeFailure(reread.error()), "written claims verify", *encoded);
  pixvale::result::Result<jws::Claims> unverified = jws::ParseUnverified(*rewritten);
  Require(unverified.has_value(), "written claims read without the key", *encoded);
  pixvale::result::Result<std::string> twice = jws::EncodePayload(*unverified);
  Require(twice.has_value(), "claims read back can be written", *encoded);
  // Boost.JSON 1.81 reads some decimal fractions one unit in the last place off, so only claim
  // sets without fractions must come back byte for byte.
  if (!HoldsFraction(claims)) {
    Require(*twice == *encoded, "writing the claims again gives the same payload", *encoded);
  }
}

void Raw(std::string_view key, std::string_view token) {
  pixvale::result::Result<jws::Claims> unverified = jws::ParseUnverified(token);
  if (unverified) CheckTypes(*unverified);
  pixvale::result::Result<jws::Claims> verified = jws::Verify(token, key, kNow);
  RequireCheckAgrees(token, key, verified);
  if (!verified) return;
  CheckAccepted(token, key, *verified);
  // The header is not the verifier's business, so only a token readable both ways compares.
  if (!unverified) return;
  pixvale::result::Result<std::string> with_key = jws::EncodePayload(*verified);
  pixvale::result::Result<std::string> without_key = jws::EncodePayload(*unverified);
  Require(
      with_key.has_value() == without_key.has_value() && (!with_key || *with_key == *without_key),
      "reading with and without the key agree", token);
}

void Signed(std::string_view key, std::string_view rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view payload = rest.substr(0, nul);
  const std::string_view edit =
      nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  pixvale::result::Result<std::string> token = jws::Sign(payload, key);
  Require(token.has_value() == !key.empty(), "only an empty key cannot sign", payload);
  if (!token) return;

  pixvale::result::Result<jws::Claims> read = jws::detail::ReadClaimSet(payload);
  pixvale::result::Result<jws::Claims> verified = jws::Verify(*token, key, kNow);
  RequireCheckAgrees(*token, key, verified);
  if (!read) {
    Require(!verified, "a payload that is no claim set fails", payload);
  } else {
    Require(verified || IsTimeFailure(verified.error()), "a signed claim set verifies", payload);
  }
  Require(jws::ParseUnverified(*token).has_value() == read.has_value(),
          "a signed claim set reads without the key", payload);
  if (verified) CheckAccepted(*token, key, *verified);

  // Edit: two bytes of position, then the text that replaces the one character there.
  if (edit.size() < 2) return;
  std::string edited = *token;
  const std::size_t position =
      std::size_t{static_cast<unsigned char>(edit[0])} << 8 | static_cast<unsigned char>(edit[1]);
  const std::size_t at = position % (edited.size() + 1);
  edited.replace(at, at < edited.size() ? 1 : 0, edit.substr(2));
  pixvale::result::Result<jws::Claims> accepted = jws::Verify(edited, key, kNow);
  RequireCheckAgrees(edited, key, accepted);
  if (!accepted) return;
  Parts original;
  Parts changed;
  Require(SplitToken(*token, original) && SplitToken(edited, changed),
          "an accepted edit keeps three segments", edited);
  Require(changed.signing_input == original.signing_input,
          "an accepted edit leaves the signed text as it was", edited);
  Require(
      jws::Base64Decode(changed.signature).value() == jws::Base64Decode(original.signature).value(),
      "an accepted edit leaves the signature's bytes as they were", edited);
  CheckAccepted(edited, key, *accepted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view text = fuzz::Text(data, size);
  const std::size_t key_size = std::min<std::size_t>(static_cast<unsigned char>(text[1]), size - 2);
  const std::string_view key = text.substr(2, key_size);
  const std::string_view rest = text.substr(2 + key_size);
  if (static_cast<unsigned char>(text[0]) % 2 == 0) {
    Raw(key, rest);
  } else {
    Signed(key, rest);
  }
  return 0;
}
