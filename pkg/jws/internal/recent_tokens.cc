#include "pkg/jws/internal/recent_tokens.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <openssl/crypto.h>

#include "pkg/jws/internal/same_bytes.h"

namespace pixvale::jws::detail {

RecentTokens::~RecentTokens() {
  for (Entry& entry : entries_) {
    if (!entry.key.empty()) OPENSSL_cleanse(entry.key.data(), entry.key.size());
  }
}

// From the last bytes, the signature's: a valid token's are a MAC's, spread evenly. A forged
// token can choose its slot, which costs it nothing but another's place.
std::size_t RecentTokens::SlotOf(std::string_view token) {
  std::uint64_t tail = 0;
  const std::size_t n = std::min(token.size(), sizeof tail);
  std::memcpy(&tail, token.data() + token.size() - n, n);
  return static_cast<std::size_t>((tail * 0x9E3779B97F4A7C15ULL) >> 58) % kSlots;
}

std::optional<ClaimTimes> RecentTokens::Find(std::string_view token, std::string_view key) const {
  if (token.empty()) return std::nullopt;
  const Entry& entry = entries_[SlotOf(token)];
  // Both compared whole, whatever the first says.
  const bool same_token = SameBytes(entry.token, token);
  const bool same_key = SameBytes(entry.key, key);
  if (!same_token || !same_key || entry.token.empty()) return std::nullopt;
  return entry.times;
}

void RecentTokens::Enter(std::string_view token, std::string_view key, const ClaimTimes& times) {
  if (token.empty() || token.size() > kLongest || key.size() > kLongest) return;
  Entry& entry = entries_[SlotOf(token)];
  if (!entry.key.empty()) OPENSSL_cleanse(entry.key.data(), entry.key.size());
  entry.token.assign(token);
  entry.key.assign(key);
  entry.times = times;
}

}  // namespace pixvale::jws::detail
