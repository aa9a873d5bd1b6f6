/*
 * Turns table descriptions into SQL text and moves values between records and rows. Column lists,
 * placeholders and bound values follow table order, so position alone ties a value to its column,
 * both on insert and on reading back. Values travel as parameters and are not written into the
 * statement text.
 */
#include "internal/db/rows.h"

#include "internal/db/stored_time.h"

namespace pixvale::db::rows {
std::string Declaration(const schema::Column& column, const Dialect& dialect) {
  std::string out(dialect.DeclaredType(column.type));
  if (column.not_null) out += " NOT NULL";
  if (column.unique) out += " UNIQUE";
  if (!column.default_text.empty())
    out.append(" DEFAULT ").append(dialect.QuotedDefault(column.default_text));
  return out;
}

std::string ColumnList(const schema::Table& table, std::string_view qualifier) {
  std::string out;
  for (const schema::Column& column : table.columns) {
    if (!out.empty()) out += ',';
    out.append(qualifier).append("`").append(column.name) += '`';
  }
  return out;
}

std::string InsertSQL(const schema::Table& table, std::string_view suffix) {
  std::string sql = "INSERT INTO `";
  sql.append(table.name).append("` (").append(ColumnList(table)).append(") VALUES (");
  // One placeholder per column, so three columns give "?,?,?".
  for (std::size_t i = 0; i < table.columns.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ')';
  sql += suffix;
  return sql;
}

sql::Param ToParam(const schema::Value& value, bool secret) {
  std::string text;
  if (const auto* held = std::get_if<std::string>(&value)) {
    text = *held;
  } else if (const auto* id = std::get_if<uuid::UUID>(&value)) {
    text = id->String();
  } else if (const auto* time = std::get_if<models::Time>(&value)) {
    text = FormatStoredTime(*time);
  } else {
    // What remains is std::monostate; NULL is bound the same way whether or not the field is
    // secret.
    return sql::Null();
  }
  return secret ? sql::SecretText(std::move(text)) : sql::Text(std::move(text));
}

schema::Value FromColumn(const sql::Row& row, std::size_t column, schema::Type type,
                         const Dialect& dialect) {
  // Tested before the type, so that NULL does not turn into an empty text, a nil UUID or a zero
  // time here.
  if (row.IsNull(column)) return std::monostate{};
  switch (type) {
    case schema::Type::kUUID: {
      result::Result<uuid::UUID> id = uuid::Parse(row.Text(column));
      return id ? *id : uuid::UUID{};
    }
    case schema::Type::kTime:
      return dialect.ReadTime(row.Text(column));
    case schema::Type::kText:
      break;
  }
  return row.Text(column);
}

std::string Conditions::LiveWhere() const {
  // Each condition brings its own AND, which the closing `deleted_at` test completes. With no
  // columns that test is the whole clause and matches every live row, which is why FindOne returns
  // early on empty conditions.
  std::string out = " WHERE ";
  for (std::string_view column : columns_) out.append("`").append(column).append("` = ? AND ");
  out += "`deleted_at` IS NULL";
  return out;
}

result::Status Exec(sql::Lease& lease, std::string_view sql, const std::vector<sql::Param>& params,
                    std::source_location where) {
  result::Result<std::int64_t> done = lease.Exec(sql, params, where);
  if (!done) return done.error();
  return result::Ok();
}

void FillTimes(models::Base& base, const Dialect& dialect) {
  // One clock reading serves both fields, so a record with neither time set gets two equal ones.
  const models::Time now = dialect.Kept(models::Time::Now());
  if (base.CreatedAt.IsZero()) base.CreatedAt = now;
  if (base.UpdatedAt.IsZero()) base.UpdatedAt = now;
}

}  // namespace pixvale::db::rows
