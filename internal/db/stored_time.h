#pragma once

#include <string>
#include <string_view>

#include "internal/models/time.h"

namespace pixvale::db {

// "2021-01-05 18:04:31.123456+01:00": the time in the zone it carries, fraction only when not
// zero (no trailing zeros), always a numeric offset.
std::string FormatStoredTime(const models::Time& time);

// Reads the stored form and its variants: "T" for the space, no offset (UTC), minutes only,
// the date alone, an offset of whole hours without its minutes ("+00", as PostgreSQL writes
// it); a final "Z" is ignored. Any other text reads as the zero time.
models::Time ParseStoredTime(std::string_view text);

// The time with the fraction of its second cut to whole microseconds, which is all a PostgreSQL
// time column keeps (it would round the rest).
models::Time TruncatedToMicroseconds(models::Time time);

// The same instant in the process's local zone, as of that instant; the zero time stays as it is.
models::Time InLocalZone(models::Time time);

}  // namespace pixvale::db
