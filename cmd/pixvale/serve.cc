#include "cmd/pixvale/serve.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cmd/pixvale/server.h"

namespace pixvale::cmd {

namespace {

int interrupt_write_fd = -1;

void OnInterrupt(int) {
  const int saved_errno = errno;
  const char byte = 0;
  // The write end is non-blocking: an interrupt that finds the queue full is dropped.
  [[maybe_unused]] ssize_t ignored = ::write(interrupt_write_fd, &byte, 1);
  errno = saved_errno;
}

result::Error SystemError(const char* what) {
  return result::Error{result::Errc::kInternal, std::string(what) + ": " + std::strerror(errno)};
}

// Installs the SIGINT handler and returns the descriptor to read the interrupts from.
result::Result<int> RegisterInterrupt() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return SystemError("pipe2");
  const int flags = ::fcntl(fds[1], F_GETFL);
  if (flags < 0 || ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) != 0) {
    return SystemError("fcntl");
  }
  interrupt_write_fd = fds[1];
  struct sigaction action{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0) return SystemError("sigaction");
  return fds[0];
}

result::Status WaitForInterrupt(int fd) {
  char byte = 0;
  for (;;) {
    const ssize_t got = ::read(fd, &byte, 1);
    if (got == 1) return result::Ok();
    if (got < 0 && errno == EINTR) continue;
    return SystemError("read");
  }
}

}  // namespace

result::Status cmdServer(const cli::Context&) {
  std::shared_ptr<Server> server = NewServer();
  StartServer(*server);
  // Registered only now: an earlier interrupt keeps its default effect.
  result::Result<int> interrupts = RegisterInterrupt();
  if (!interrupts) return interrupts.error();
  if (result::Status waited = WaitForInterrupt(*interrupts); !waited) return waited;
  StopServer(*server);
  // Serving threads may outlive a stop that hit its deadline; end without destructors. No
  // destructor of a long-lived object runs after a serve: clean-up belongs in StopServer.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace pixvale::cmd
