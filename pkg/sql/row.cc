/*
 * Reads columns of a result row leniently: a bad index or a NULL gives an empty or zero result
 * instead of an error, so callers who must tell NULL from "" or 0 ask IsNull first.
 */
#include <cstdio>

#include "pkg/sql/sql.h"

namespace pixvale::sql {

bool Row::IsNull(std::size_t column) const {
  return column >= columns_.size() || std::holds_alternative<std::monostate>(columns_[column]);
}

std::string Row::Text(std::size_t column) const {
  if (column >= columns_.size()) return {};
  const Value& v = columns_[column];
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&v)) return std::to_string(*number);
  if (const auto* real = std::get_if<double>(&v)) {
    char buf[64];
    // Seventeen significant digits let a double survive the round trip through text, so 0.5 gives
    // "0.5" but 0.1 gives "0.10000000000000001".
    std::snprintf(buf, sizeof(buf), "%.17g", *real);
    return buf;
  }
  return {};
}

std::int64_t Row::Int(std::size_t column) const {
  if (column >= columns_.size()) return 0;
  const Value& v = columns_[column];
  if (const auto* number = std::get_if<std::int64_t>(&v)) return *number;
  // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
  if (const auto* real = std::get_if<double>(&v)) return static_cast<std::int64_t>(*real);
  return 0;
}

}  // namespace pixvale::sql
