#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "pkg/sql/sql.h"

namespace pixvale::postgres {

// Statements are written with "?" for each bound value, as for SQLite, so that one text serves
// both engines and the trace shows the same statement. A "?" inside a quoted literal, a quoted
// identifier or a comment is text, not a parameter. For the same reason an identifier may stand
// between grave accents, as SQLite also reads them: the server is sent it between double quotes,
// and the trace shows the text as written.

struct NumberedText {
  std::string text;  // each parameter "?" replaced by "$1", "$2", ..., `name` by "name"
  std::size_t parameters = 0;
};
NumberedText NumberPlaceholders(std::string_view sql);

// The statement with each parameter replaced by its value as an SQL literal ('it''s', 42, NULL),
// secret ones by '[redacted]', control characters of texts escaped as the log writes them; a
// parameter without a value stays "?".
std::string ExpandPlaceholders(std::string_view sql, std::span<const sql::Param> params);

}  // namespace pixvale::postgres
