/*
 * Holds the duplicate-user error as a constant and builds the not-found one per call from
 * pkg/sql's text.
 */
#include "internal/db/errors.h"

#include <string>

#include "pkg/sql/sql.h"

namespace pixvale::db {

const result::Error ErrUserAlreadyExists{result::Errc::kAlreadyExists, "user already exists"};

result::Error ErrRecordNotFound() {
  return result::Error{result::Errc::kNotFound, std::string(sql::kRecordNotFound)};
}

}  // namespace pixvale::db
