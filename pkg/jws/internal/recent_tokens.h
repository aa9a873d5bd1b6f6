#pragma once

// The tokens one thread has lately found valid, with the key that verified each and its time
// claims. A client sends the same access token with every request; finding it here again, byte
// for byte and key for key, costs a small part of checking its signature, decoding it and
// reading its claim set once more. Only a token whose signature and claim set passed is
// entered; its time claims are still checked at every use, by the caller.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/jws/claim_set.h"

namespace pixvale::jws::detail {

class RecentTokens {
 public:
  RecentTokens() = default;
  RecentTokens(const RecentTokens&) = delete;
  RecentTokens& operator=(const RecentTokens&) = delete;
  ~RecentTokens();

  // The time claims of `token` when it was entered with `key`. Compares in a time that depends
  // on the lengths alone, so that it tells nothing of a held token's bytes.
  std::optional<ClaimTimes> Find(std::string_view token, std::string_view key) const;
  // `token` verified with `key`; it takes the place of the one its slot held. Tokens or keys
  // longer than kLongest are not kept.
  void Enter(std::string_view token, std::string_view key, const ClaimTimes& times);

  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kLongest = 4096;

 private:
  struct Entry {
    std::string token;
    std::string key;
    ClaimTimes times;
  };
  static std::size_t SlotOf(std::string_view token);

  std::array<Entry, kSlots> entries_;
};

}  // namespace pixvale::jws::detail
