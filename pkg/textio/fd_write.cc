/*
 * Writes a buffer to a descriptor in full, calling write until nothing is left or an error ends
 * it.
 */
#include "pkg/textio/fd_write.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pixvale::textio {

result::Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal arrived before any byte was taken, so the same bytes are offered again.
      if (errno == EINTR) continue;
      char buffer[256];
      // GNU strerror_r returns the text, not necessarily in `buffer`.
      const char* text = ::strerror_r(errno, buffer, sizeof buffer);
      return result::Error{result::Errc::kUnavailable, std::string("write: ") + text};
    }
    // Without this check, a write that takes nothing would repeat forever.
    if (written == 0) return result::Error{result::Errc::kUnavailable, "write: no progress"};
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return result::Ok();
}

}  // namespace pixvale::textio
