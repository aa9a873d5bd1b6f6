#pragma once

// Environment files in the syntax systemd reads for a service's EnvironmentFile=.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/result/result.h"

namespace pixvale::envfile {

using Assignment = std::pair<std::string, std::string>;

// The KEY=VALUE assignments of `text`, in file order (a later one of the same key wins when
// applied). A line ends at a LF or a CR, as systemd 252 reads it. Blank lines, lines starting with
// '#' or ';' and lines without '=' are skipped, as are keys that are no variable name. Unquoted
// values lose surrounding blanks and take backslash escapes; single quotes keep everything
// verbatim; double quotes take the escapes of a shell's double quotes; quoted values may span
// lines. Never fails.
std::vector<Assignment> Parse(std::string_view text);

// Parse() on the file at `path`; kNotFound/kInternal with the system's reason when it cannot
// be read.
result::Result<std::vector<Assignment>> Read(const std::string& path);

}  // namespace pixvale::envfile
