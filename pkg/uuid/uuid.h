#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/result/result.h"

namespace pixvale::uuid {

// A 16-byte identifier; all zero is the nil UUID.
struct UUID {
  std::array<std::uint8_t, 16> bytes{};

  bool IsNil() const;
  // The 36-character lower-case hyphenated form.
  std::string String() const;

  friend auto operator<=>(const UUID&, const UUID&) = default;
};

// A random version-4 UUID from the system's secure source; kInternal when that source fails.
result::Result<UUID> NewRandom();

// Parses the hyphenated form (36), the same between two enclosing characters (38), behind
// "urn:uuid:" (45), or 32 bare hex digits; hex in either case. kInvalidArgument otherwise.
result::Result<UUID> Parse(std::string_view text);

}  // namespace pixvale::uuid
