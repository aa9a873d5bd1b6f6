#include "pkg/jws/jws.h"

#include <array>
#include <climits>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/json/parse.hpp>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "pkg/jws/claim_set.h"

namespace pixvale::jws {

namespace json = boost::json;
using result::Errc;
using result::Error;

namespace {

constexpr std::size_t kMacSize = 32;
using Mac = std::array<unsigned char, kMacSize>;

struct Segments {
  std::string_view header;
  std::string_view payload;
  std::string_view signature;
  std::string_view signing_input;  // header "." payload, exactly as received
};

result::Result<Segments> Split(std::string_view token) {
  const std::size_t first = token.find('.');
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return Error{Errc::kInvalidArgument,
                 "malformed token: expected three segments joined by \".\""};
  }
  return Segments{token.substr(0, first), token.substr(first + 1, second - first - 1),
                  token.substr(second + 1), token.substr(0, second)};
}

// A fetched HMAC-SHA256 context per thread: the one-shot form fetches the algorithms again on
// every call, through a lock shared by all threads. The context stays keyed with the last key
// used, so a run of tokens under one key (the access tokens) skips hashing the key each time.
class ThreadMac {
 public:
  ThreadMac() {
    mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac_ != nullptr) ctx_ = EVP_MAC_CTX_new(mac_);
    if (ctx_ == nullptr) return;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    ready_ = EVP_MAC_CTX_set_params(ctx_, params) == 1;
  }
  ~ThreadMac() {
    Forget();
    EVP_MAC_CTX_free(ctx_);
    EVP_MAC_free(mac_);
  }
  ThreadMac(const ThreadMac&) = delete;
  ThreadMac& operator=(const ThreadMac&) = delete;

  bool Compute(std::string_view key, std::string_view data, Mac& mac) {
    if (!ready_) return false;
    const bool same_key = keyed_ && key.size() == key_.size() &&
                          CRYPTO_memcmp(key.data(), key_.data(), key.size()) == 0;
    int initialised = 0;
    if (same_key) {
      // No key: the context starts over with the one it holds.
      initialised = EVP_MAC_init(ctx_, nullptr, 0, nullptr);
    } else {
      Forget();
      initialised = EVP_MAC_init(ctx_, reinterpret_cast<const unsigned char*>(key.data()),
                                 key.size(), nullptr);
      if (initialised == 1) {
        key_.assign(key.data(), key.size());
        keyed_ = true;
      }
    }
    std::size_t length = 0;
    const bool done = initialised == 1 &&
                      EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size()) == 1 &&
                      EVP_MAC_final(ctx_, mac.data(), &length, mac.size()) == 1 &&
                      length == kMacSize;
    // A context in an unknown state is keyed afresh next time.
    if (!done) Forget();
    return done;
  }

 private:
  void Forget() {
    if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
    key_.clear();
    keyed_ = false;
  }

  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* ctx_ = nullptr;
  bool ready_ = false;
  bool keyed_ = false;
  std::string key_;
};

result::Result<Mac> HmacSha256(std::string_view key, std::string_view data) {
  if (key.empty()) return Error{Errc::kInvalidArgument, "empty signing key"};
  if (key.size() > INT_MAX) return Error{Errc::kInvalidArgument, "signing key too long"};
  thread_local ThreadMac thread_mac;
  Mac mac{};
  if (!thread_mac.Compute(key, data, mac)) {
    return Error{Errc::kInternal, "HMAC-SHA256 computation failed"};
  }
  return mac;
}

Error Prefixed(std::string_view step, const Error& error) {
  return Error{error.code, std::string(step) + error.message};
}

}  // namespace

result::Result<std::string> Sign(std::string_view payload_json, std::string_view key) {
  std::string token(kHeaderSegment);
  token.push_back('.');
  token += Base64URLEncode(payload_json);
  auto mac = HmacSha256(key, token);
  if (!mac) return std::move(mac).error();
  token.push_back('.');
  token +=
      Base64URLEncode(std::string_view(reinterpret_cast<const char*>(mac->data()), mac->size()));
  return token;
}

result::Result<Claims> ParseUnverified(std::string_view token) {
  auto segments = Split(token);
  if (!segments) return std::move(segments).error();
  auto header = Base64Decode(segments->header);
  if (!header) return Prefixed("malformed header segment: ", header.error());
  std::error_code ec;
  const json::value header_json =
      json::parse(json::string_view(header->data(), header->size()), ec);
  if (ec || !header_json.is_object()) {
    return Error{Errc::kInvalidArgument, "malformed header segment: no JSON object"};
  }
  auto payload = Base64Decode(segments->payload);
  if (!payload) return Prefixed("malformed payload segment: ", payload.error());
  auto claims = detail::ReadClaimSet(*payload);
  if (!claims) return std::move(claims).error();
  auto signature = Base64Decode(segments->signature);
  if (!signature) return Prefixed("malformed signature segment: ", signature.error());
  return claims;
}

result::Result<Claims> Verify(std::string_view token, std::string_view key,
                              std::chrono::system_clock::time_point now) {
  auto segments = Split(token);
  if (!segments) return std::move(segments).error();
  auto signature = Base64Decode(segments->signature);
  if (!signature) return Prefixed("malformed signature segment: ", signature.error());
  auto expected = HmacSha256(key, segments->signing_input);
  if (!expected) return Prefixed("cannot compute signature: ", expected.error());
  if (signature->size() != kMacSize ||
      CRYPTO_memcmp(signature->data(), expected->data(), kMacSize) != 0) {
    return Error{Errc::kUnauthenticated, "signature mismatch"};
  }

  auto payload = Base64Decode(segments->payload);
  if (!payload) return Prefixed("malformed payload segment: ", payload.error());
  auto claims = detail::ReadClaimSet(*payload);
  if (!claims) return std::move(claims).error();

  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  auto time = [&claims](std::string_view name) -> std::optional<std::chrono::sys_seconds> {
    auto value = claims->Get(name);
    if (!value) return std::nullopt;
    const auto* seconds = std::get_if<std::chrono::sys_seconds>(&*value);
    // ReadClaimSet stores every time claim as seconds, so this is never null.
    if (seconds == nullptr) return std::nullopt;
    return *seconds;
  };
  if (auto exp = time("exp"); exp && !(second < *exp)) {
    return Error{Errc::kUnauthenticated, "exp not satisfied"};
  }
  if (auto iat = time("iat"); iat && second < *iat) {
    return Error{Errc::kUnauthenticated, "iat not satisfied"};
  }
  if (auto nbf = time("nbf"); nbf && !(second > *nbf)) {
    return Error{Errc::kUnauthenticated, "nbf not satisfied"};
  }
  return claims;
}

}  // namespace pixvale::jws
