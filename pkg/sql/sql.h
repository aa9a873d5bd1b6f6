#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pixvale::sql {

// What the database engine libraries share: bound values, result rows and the not-found text.

// A bound parameter or a column value. std::monostate is SQL NULL.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// A bound parameter; a secret one is written into the statement trace as '[redacted]'.
struct Param {
  Value value;
  bool secret = false;
};

inline Param Null() { return Param{std::monostate{}, false}; }
inline Param Text(std::string text) { return Param{std::move(text), false}; }
inline Param Int(std::int64_t number) { return Param{number, false}; }
inline Param SecretText(std::string text) { return Param{std::move(text), true}; }

// One result row, its columns in the order of the statement.
class Row {
 public:
  explicit Row(std::vector<Value> columns) : columns_(std::move(columns)) {}

  std::size_t size() const { return columns_.size(); }
  bool IsNull(std::size_t column) const;
  // The text of a column; empty for NULL, the decimal form of a number.
  std::string Text(std::size_t column) const;
  // The integer of a column; 0 for NULL or text that is no number.
  std::int64_t Int(std::size_t column) const;

 private:
  std::vector<Value> columns_;
};

// The error text of a single-row look-up that matched nothing (code kNotFound).
inline constexpr std::string_view kRecordNotFound = "record not found";

}  // namespace pixvale::sql
