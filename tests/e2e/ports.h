#pragma once

// Loopback ports for the servers under test.

namespace pixvale::e2e {

// A loopback port that was free a moment ago (bound to port 0, read back, closed).
int FreePort();

// True when a connection to 127.0.0.1:port is refused (nothing listens there).
bool ConnectRefused(int port);

// Keeps a TCP port bound and listening on every IPv4 address until destroyed.
class PortBlocker {
 public:
  explicit PortBlocker(int port);
  ~PortBlocker();
  PortBlocker(const PortBlocker&) = delete;
  PortBlocker& operator=(const PortBlocker&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace pixvale::e2e
