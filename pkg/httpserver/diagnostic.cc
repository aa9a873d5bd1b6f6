/*
 * Writes one timestamped line to standard error, assembled in memory first so that it normally
 * leaves in a single write.
 */
#include "pkg/httpserver/diagnostic.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <string>

namespace pixvale::httpserver {

void Diagnostic(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char stamp[32] = "";
  if (localtime_r(&now, &tm) != nullptr) {
    // On a zero return the buffer's contents are unspecified, so it is emptied.
    if (std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm) == 0) stamp[0] = '\0';
  }
  std::string line = stamp;
  line += "http: ";
  line += text;
  line += '\n';
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A write may take only part of the line; continue after it.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace pixvale::httpserver
