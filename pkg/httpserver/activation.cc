#include "pkg/httpserver/activation.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pkg/httpserver/internal/libsystemd.h"

namespace pixvale::httpserver {

result::Result<std::optional<int>> TakeActivatedSocket() {
  // Nothing was passed: libsystemd would answer 0, so it is not loaded at all. The variables
  // that go with LISTEN_FDS are removed as it would remove them.
  if (std::getenv("LISTEN_FDS") == nullptr) {
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDNAMES");
    return std::optional<int>();
  }
  result::Result<const Libsystemd*> sd = SystemLibsystemd();
  if (!sd) return sd.error();
  const int count = (*sd)->sd_listen_fds(1);
  if (count < 0) {
    return result::Error{result::Errc::kInvalidArgument,
                         std::string("passed sockets: ") + std::strerror(-count)};
  }
  if (count == 0) return std::optional<int>();
  if (count > 1) {
    return result::Error{result::Errc::kInvalidArgument,
                         "passed sockets: " + std::to_string(count) + " passed, one expected"};
  }
  const int fd = SD_LISTEN_FDS_START;
  if ((*sd)->sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0) {
    return result::Error{result::Errc::kInvalidArgument,
                         "passed sockets: descriptor 3 is not a listening stream socket"};
  }
  return std::optional<int>(fd);
}

}  // namespace pixvale::httpserver
