#include "pkg/httpserver/activation.h"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cstring>
#include <string>

namespace pixvale::httpserver {

result::Result<std::optional<int>> TakeActivatedSocket() {
  const int count = sd_listen_fds(1);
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
  if (sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0) {
    return result::Error{result::Errc::kInvalidArgument,
                         "passed sockets: descriptor 3 is not a listening stream socket"};
  }
  return std::optional<int>(fd);
}

}  // namespace pixvale::httpserver
