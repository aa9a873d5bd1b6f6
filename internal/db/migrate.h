#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db/engine.h"
#include "pkg/result/result.h"

namespace pixvale::db {

// The statements that create each table and index of the schema in `dialect`, in creation order.
std::vector<std::string> SchemaStatements(const Dialect& dialect);

// The record steps, in order: server settings, devices, users, media items, tags, albums.
// Each step creates its missing tables with their index, adds missing columns, checks the
// foreign-key constraint names and creates missing indexes. Returns every step's outcome; a
// failed step stops at the table where it failed.
std::vector<result::Status> Migrate(Engine& database);

// The identities table of single sign-on, which exists only once it is used: created or
// migrated as a step of Migrate would be.
result::Status MigrateIdentities(Engine& database);
// Whether the identities table exists.
result::Result<bool> HasIdentities(Engine& database);

// Runs `body` (the migration, and at start-up the count of accounts and the bootstrap) while no
// other process does the same on the database: two servers started at once on an empty
// PostgreSQL database would otherwise both create the tables, or both the first account. There
// it holds a transaction's advisory lock, which the others wait for; SQLite's writers are
// ordered by its file lock already. The error when the lock cannot be had; `body` has not run.
result::Status UnderSchemaLock(Engine& database, const std::function<void()>& body);

}  // namespace pixvale::db
