/*
 * Builds the database file's path by working on the text alone; the file system is not asked, so
 * symbolic links are not resolved.
 */
#include "internal/db/sqlite_file.h"

#include <vector>

namespace pixvale::db {

std::string SQLiteFile(const config::Config& config) {
  return JoinPath(config.ConfigPath, kDatabaseFile);
}

std::string JoinPath(std::string_view dir, std::string_view file) {
  const std::string joined =
      dir.empty() ? std::string(file) : std::string(dir) + "/" + std::string(file);
  const bool absolute = !joined.empty() && joined.front() == '/';
  std::vector<std::string> segments;
  std::size_t start = 0;
  // A trailing slash yields one last empty segment, skipped below like those of doubled slashes.
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string segment = joined.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // ".." takes away the segment before it: "a/../b" gives "b". With nothing to take away, a
      // relative path keeps it, while an absolute one drops it, as the root has no parent.
      if (!segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else if (!absolute) {
        segments.push_back(segment);
      }
      continue;
    }
    segments.push_back(std::move(segment));
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i != 0) out += "/";
    out += segments[i];
  }
  if (out.empty()) out = ".";
  return out;
}

}  // namespace pixvale::db
