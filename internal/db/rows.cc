#include "internal/db/rows.h"

#include "internal/db/stored_time.h"

namespace pixvale::db::rows {

sqlite::Param UUIDParam(const uuid::UUID& id) { return sqlite::Text(id.String()); }

sqlite::Param TimeParam(const models::Time& time) { return sqlite::Text(FormatStoredTime(time)); }

sqlite::Param OptionalTimeParam(const std::optional<models::Time>& time) {
  return time ? TimeParam(*time) : sqlite::Null();
}

uuid::UUID ReadUUID(const sqlite::Row& row, std::size_t column) {
  if (row.IsNull(column)) return {};
  result::Result<uuid::UUID> id = uuid::Parse(row.Text(column));
  return id ? *id : uuid::UUID{};
}

models::Time ReadTime(const sqlite::Row& row, std::size_t column) {
  if (row.IsNull(column)) return {};
  return ParseStoredTime(row.Text(column));
}

std::optional<models::Time> ReadOptionalTime(const sqlite::Row& row, std::size_t column) {
  if (row.IsNull(column)) return std::nullopt;
  return ParseStoredTime(row.Text(column));
}

void AppendBaseParams(const models::Base& base, std::vector<sqlite::Param>& params) {
  params.push_back(UUIDParam(base.UUID));
  params.push_back(TimeParam(base.CreatedAt));
  params.push_back(TimeParam(base.UpdatedAt));
  params.push_back(OptionalTimeParam(base.DeletedAt));
}

void ReadBase(const sqlite::Row& row, models::Base& base) {
  base.UUID = ReadUUID(row, 0);
  base.CreatedAt = ReadTime(row, 1);
  base.UpdatedAt = ReadTime(row, 2);
  base.DeletedAt = ReadOptionalTime(row, 3);
}

result::Result<std::int64_t> InsertRow(sqlite::Database::Lease& lease, std::string_view table,
                                       std::string_view columns,
                                       const std::vector<sqlite::Param>& params,
                                       std::source_location where) {
  std::string sql = "INSERT INTO `";
  sql.append(table).append("` (").append(columns).append(") VALUES (");
  for (std::size_t i = 0; i < params.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ')';
  return lease.Exec(sql, params, where);
}

void Conditions::AddBase(const models::Base& base) {
  if (!base.UUID.IsNil()) Add("uuid", UUIDParam(base.UUID));
  if (!base.CreatedAt.IsZero()) Add("created_at", TimeParam(base.CreatedAt));
  if (!base.UpdatedAt.IsZero()) Add("updated_at", TimeParam(base.UpdatedAt));
  if (base.DeletedAt) Add("deleted_at", TimeParam(*base.DeletedAt));
}

void Conditions::AddText(std::string_view column, const std::string& value, bool secret) {
  if (value.empty()) return;
  Add(column, secret ? sqlite::SecretText(value) : sqlite::Text(value));
}

void Conditions::AddUUID(std::string_view column, const uuid::UUID& id) {
  if (!id.IsNil()) Add(column, UUIDParam(id));
}

void Conditions::Add(std::string_view column, sqlite::Param param) {
  columns_.emplace_back(column);
  params_.push_back(std::move(param));
}

std::string Conditions::LiveWhere() const {
  std::string out = " WHERE ";
  for (const std::string& column : columns_) out += "`" + column + "` = ? AND ";
  out += "`deleted_at` IS NULL";
  return out;
}

void FillTimes(models::Base& base) {
  const models::Time now = models::Time::Now();
  if (base.CreatedAt.IsZero()) base.CreatedAt = now;
  if (base.UpdatedAt.IsZero()) base.UpdatedAt = now;
}

}  // namespace pixvale::db::rows
