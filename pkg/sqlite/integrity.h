#pragma once

#include <string>
#include <vector>

#include "pkg/result/result.h"
#include "pkg/sqlite/sqlite.h"

namespace pixvale::sqlite {

// The problems the engine's integrity check finds in the file, one text each; empty when the
// file is sound. The engine's error when the check cannot run.
result::Result<std::vector<std::string>> IntegrityProblems(Database& database);

// One text per row whose foreign key names no row of the referenced table, such as
// "devices row 3: no users row for fk 0"; checked whether enforcement is on or not.
result::Result<std::vector<std::string>> ForeignKeyProblems(Database& database);

}  // namespace pixvale::sqlite
