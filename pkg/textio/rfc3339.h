#pragma once

// The one writer of RFC 3339 time stamps: the log's, the records' and the operator's tables'.

#include <cstdint>
#include <string>

namespace pixvale::textio {

// The variants of the layout that RFC 3339 allows: a space instead of the "T" between the date
// and the time of day, and "+00:00" instead of "Z" for UTC.
struct RFC3339Form {
  char separator = 'T';
  bool utc_as_z = true;
};

// The instant `seconds` (since 1970-01-01T00:00:00Z) plus `nanos`, in the zone `offset_seconds`
// east of UTC: "2021-01-05T18:04:31.5+01:00". The fraction has up to nine digits, trailing zeros
// dropped, and only when not zero. Any value of the arguments is written without overflow
// (`nanos` outside 0 to 999,999,999 carries into the seconds).
std::string FormatRFC3339(std::int64_t seconds, std::int32_t nanos, std::int32_t offset_seconds,
                          RFC3339Form form = {});

}  // namespace pixvale::textio
