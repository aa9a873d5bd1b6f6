#pragma once

#include <string>

#include "pkg/result/result.h"
#include "pkg/sqlite/sqlite.h"

namespace pixvale::sqlite {

// Copies `source` into `file` with the engine's online backup, consistent even while other
// connections write: the copy goes to a temporary file beside `file` (mode 0600), is synced,
// and is renamed into place, the directory synced after. An existing `file` is refused
// (kAlreadyExists) unless `replace`. Waits on a locked source as a statement does (kUnavailable
// past that). On any failure `file` is untouched and the temporary file removed.
result::Status Backup(const Database& source, const std::string& file, bool replace);

}  // namespace pixvale::sqlite
