#pragma once

// Temporary directories for tests and benchmarks: each one fresh, private to its maker, and
// gone with its contents when the object is.

#include <string>
#include <string_view>

namespace pixvale::tempdir {

class TempDir {
 public:
  // Makes PREFIX-XXXXXX under $TMPDIR (or /tmp). path() is empty when the system refused, and
  // why() says what happened.
  explicit TempDir(std::string_view prefix = "pixvale");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  std::string why_;
};

}  // namespace pixvale::tempdir
