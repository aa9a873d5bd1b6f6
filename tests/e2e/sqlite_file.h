#pragma once

// Read access to a server's SQLite file, and statements for a stopped server's file, through
// SQLite itself.

#include "tests/support/sqlite_reader.h"

namespace pixvale::e2e {

using Database = tests::SqliteReader;

}  // namespace pixvale::e2e
