/*
 * Finds, probes and occupies IPv4 TCP ports for the tests. Port numbers are in host byte order
 * outside and converted when an address is filled in.
 */
#include "tests/e2e/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/free_port.h"

namespace pixvale::e2e {

int FreePort() {
  const int port = tests::FreeLoopbackPort();
  // The failure is not fatal, so the caller carries on with port 0.
  if (port == 0) ADD_FAILURE() << "no free loopback port: " << std::strerror(errno);
  return port;
}

bool ConnectRefused(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // errno is read before close(), which may overwrite it. Other errors give false, so false does
  // not prove a listener.
  bool refused =
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

PortBlocker::PortBlocker(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 4) != 0) {
    ::close(fd_);
    // Makes ok() false and keeps the destructor from closing the descriptor twice.
    fd_ = -1;
  }
}

PortBlocker::~PortBlocker() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace pixvale::e2e
