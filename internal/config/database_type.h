#pragma once

#include <optional>
#include <string_view>

namespace pixvale::config {

// The database engines DATABASE_TYPE may name. Code that differs by engine switches on this
// without a default, so that the compiler lists what a new engine lacks.
enum class DatabaseType { kSQLite, kPostgreSQL };
// Every engine, in the order above: the names ParseDatabaseType knows.
inline constexpr DatabaseType kDatabaseTypes[] = {DatabaseType::kSQLite, DatabaseType::kPostgreSQL};

// The engine named exactly "SQLite" or "PostgreSQL"; nullopt for any other text.
std::optional<DatabaseType> ParseDatabaseType(std::string_view name);

// "SQLite" or "PostgreSQL".
std::string_view DatabaseTypeName(DatabaseType type);

}  // namespace pixvale::config
