#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/db/engine.h"
#include "pkg/result/result.h"

namespace pixvale::db {

// `dir` joined with `file` by one slash and cleaned lexically (repeated slashes, ".", "..",
// trailing slash); an empty `dir` gives `file` alone.
std::string JoinPath(std::string_view dir, std::string_view file);

// The statements that create each table and index of the schema, in creation order.
std::vector<std::string> SchemaStatements();

// The record steps, in order: server settings, devices, users, media items, tags, albums.
// Each step creates its missing tables with their index, adds missing columns, checks the
// foreign-key constraint names and creates missing indexes. Returns every step's outcome; a
// failed step stops at the table where it failed.
std::vector<result::Status> Migrate(Engine& database);

}  // namespace pixvale::db
