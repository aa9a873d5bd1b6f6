/*
 * Reduces an SQLite result code to its primary code, the low byte, so extended variants share a
 * case; only constraint failures look at the full code.
 */
#include "pkg/sqlite/errors.h"

#include <sqlite3.h>

namespace pixvale::sqlite {

result::Errc CodeFor(int extended) {
  switch (extended & 0xff) {
    case SQLITE_CONSTRAINT:
      if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY) {
        return result::Errc::kAlreadyExists;
      }
      return result::Errc::kInvalidArgument;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CANTOPEN:
      return result::Errc::kUnavailable;
    default:
      return result::Errc::kInternal;
  }
}

}  // namespace pixvale::sqlite
