#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/models.h"
#include "pkg/result/result.h"
#include "pkg/sqlite/sqlite.h"

// Shared by the record operations: column values to and from rows, and look-up conditions.
namespace pixvale::db::rows {

sqlite::Param UUIDParam(const uuid::UUID& id);
sqlite::Param TimeParam(const models::Time& time);
sqlite::Param OptionalTimeParam(const std::optional<models::Time>& time);

// NULL or malformed text reads as the nil UUID.
uuid::UUID ReadUUID(const sqlite::Row& row, std::size_t column);
models::Time ReadTime(const sqlite::Row& row, std::size_t column);
std::optional<models::Time> ReadOptionalTime(const sqlite::Row& row, std::size_t column);

// The Base columns, in table order.
inline constexpr std::string_view kBaseColumns = "`uuid`,`created_at`,`updated_at`,`deleted_at`";
void AppendBaseParams(const models::Base& base, std::vector<sqlite::Param>& params);
// Reads the Base columns from columns 0 to 3.
void ReadBase(const sqlite::Row& row, models::Base& base);

// Inserts one row of `table`: `columns` is the grave-quoted column list, `params` its values in
// the same order. Returns the engine's error, if any.
result::Result<std::int64_t> InsertRow(sqlite::Database::Lease& lease, std::string_view table,
                                       std::string_view columns,
                                       const std::vector<sqlite::Param>& params,
                                       std::source_location where);

// Equality conditions on the non-empty fields of a query record.
class Conditions {
 public:
  void AddBase(const models::Base& base);
  void AddText(std::string_view column, const std::string& value, bool secret = false);
  void AddUUID(std::string_view column, const uuid::UUID& id);

  bool empty() const { return params_.empty(); }
  // " WHERE a = ? AND ... AND `deleted_at` IS NULL"
  std::string LiveWhere() const;
  const std::vector<sqlite::Param>& params() const { return params_; }

 private:
  void Add(std::string_view column, sqlite::Param param);

  std::vector<std::string> columns_;
  std::vector<sqlite::Param> params_;
};

// Fills CreatedAt and UpdatedAt, where zero, with one local-time instant.
void FillTimes(models::Base& base);

}  // namespace pixvale::db::rows
