#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "pkg/sql/sql.h"

namespace pixvale::postgres {

// Statements are written with "?" for each bound value, as for SQLite, so that one text serves
// both engines and the trace shows the same statement. A "?" inside a quoted literal, a quoted
// identifier or a comment is text, not a parameter.

struct NumberedText {
  std::string text;  // each parameter "?" replaced by "$1", "$2", ...
  std::size_t parameters = 0;
};
NumberedText NumberPlaceholders(std::string_view sql);

// The statement with each parameter replaced by its value as an SQL literal ('it''s', 42, NULL),
// secret ones by '[redacted]', control characters of texts escaped as the log writes them; a
// parameter without a value stays "?".
std::string ExpandPlaceholders(std::string_view sql, std::span<const sql::Param> params);

}  // namespace pixvale::postgres
