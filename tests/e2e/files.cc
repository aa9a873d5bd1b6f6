/*
 * Tells whether a path exists and reads whole files in binary mode, so that their bytes come back
 * unchanged.
 */
#include "tests/e2e/files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace pixvale::e2e {

bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace pixvale::e2e
