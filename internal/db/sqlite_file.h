#pragma once

#include <string>
#include <string_view>

#include "internal/config/config.h"

namespace pixvale::db {

// The database file's name inside the configuration directory.
inline constexpr std::string_view kDatabaseFile = "pixvale.db";

// The SQLite database file of the configuration: kDatabaseFile in CONFIG_PATH.
std::string SQLiteFile(const config::Config& config);

// `dir` joined with `file` by one slash and cleaned lexically (repeated slashes, ".", "..",
// trailing slash); an empty `dir` gives `file` alone.
std::string JoinPath(std::string_view dir, std::string_view file);

}  // namespace pixvale::db
