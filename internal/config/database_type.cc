/*
 * Converts between engine names and DatabaseType; parsing compares against DatabaseTypeName, so
 * one switch holds the spelling for both directions.
 */
#include "internal/config/database_type.h"

namespace pixvale::config {

std::optional<DatabaseType> ParseDatabaseType(std::string_view name) {
  for (const DatabaseType type : kDatabaseTypes) {
    if (name == DatabaseTypeName(type)) return type;
  }
  return std::nullopt;
}

std::string_view DatabaseTypeName(DatabaseType type) {
  switch (type) {
    case DatabaseType::kSQLite:
      return "SQLite";
    case DatabaseType::kPostgreSQL:
      return "PostgreSQL";
  }
  return {};
}

}  // namespace pixvale::config
