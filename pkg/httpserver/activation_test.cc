/*
 * Checks TakeActivatedSocket against a real socket at descriptor 3 and real environment variables,
 * set up as a service manager would pass them. Both belong to the whole process, so the fixture
 * saves the descriptor before a test and puts it back afterwards, along with clearing the
 * variables.
 */
#include "pkg/httpserver/activation.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pixvale::httpserver {
namespace {

enum class Passed { kListening, kNotListening };

struct ActivationCase {
  std::string name;
  std::string fds;     // LISTEN_FDS
  bool own_pid;        // LISTEN_PID names this process
  Passed passed;       // what descriptor 3 is
  bool expect_socket;  // a socket is taken
  bool expect_error;
};

// Lets GoogleTest show a failing case by name instead of as raw bytes.
void PrintTo(const ActivationCase& c, std::ostream* os) { *os << c.name; }

// The port stays 0, so the kernel picks a free one and runs do not collide. Returns -1 on failure.
int TcpSocket(bool listening) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  if (listening && ::listen(fd, 8) != 0) return -1;
  return fd;
}

class ActivationTest : public ::testing::TestWithParam<ActivationCase> {
 protected:
  // The copy gets a number of 10 or above, clear of descriptor 3. If 3 was not open, this yields
  // -1 and TearDown just closes 3.
  void SetUp() override { saved_ = ::fcntl(3, F_DUPFD_CLOEXEC, 10); }
  void TearDown() override {
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    if (saved_ >= 0) {
      ::dup2(saved_, 3);
      ::close(saved_);
    } else {
      ::close(3);
    }
  }
  int saved_ = -1;  // what descriptor 3 was before the test
};

TEST_P(ActivationTest, TakesOnlyAListeningSocketPassedToThisProcess) {
  const ActivationCase& c = GetParam();
  const int fd = TcpSocket(c.passed == Passed::kListening);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 3), 3);
  // The socket may have been given descriptor 3 itself when that one was free.
  if (fd != 3) ::close(fd);
  ::setenv("LISTEN_FDS", c.fds.c_str(), 1);
  // Any number other than our own pid will do; no such process has to exist.
  const std::string pid = std::to_string(c.own_pid ? ::getpid() : ::getpid() + 1);
  ::setenv("LISTEN_PID", pid.c_str(), 1);

  result::Result<std::optional<int>> taken = TakeActivatedSocket();
  if (c.expect_error) {
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().code, result::Errc::kInvalidArgument);
    return;
  }
  ASSERT_TRUE(taken.has_value()) << taken.error().message;
  if (!c.expect_socket) {
    EXPECT_FALSE(taken->has_value());
    return;
  }
  ASSERT_TRUE(taken->has_value());
  EXPECT_EQ(**taken, 3);
  // Neither socket() as called here nor dup2 sets this flag, so it must come from the call under
  // test.
  EXPECT_NE(::fcntl(3, F_GETFD) & FD_CLOEXEC, 0);
  // Taken once: a child process or a second call sees nothing.
  EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
  EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
  // Descriptor 3 is still open here, so the empty result comes from the removed variables.
  result::Result<std::optional<int>> again = TakeActivatedSocket();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
}

// ZeroCounted expects an error although a count of 0 from sd_listen_fds would give nullopt: the
// library has to reject the text "0" with a negative result. TwoPassed sets up just descriptor 3,
// which is enough because the count is refused before a descriptor is examined.
INSTANTIATE_TEST_SUITE_P(
    Environment, ActivationTest,
    ::testing::Values(ActivationCase{"Listening", "1", true, Passed::kListening, true, false},
                      ActivationCase{"OtherProcess", "1", false, Passed::kListening, false, false},
                      ActivationCase{"ZeroCounted", "0", true, Passed::kListening, false, true},
                      ActivationCase{"NotListening", "1", true, Passed::kNotListening, false, true},
                      ActivationCase{"TwoPassed", "2", true, Passed::kListening, false, true}),
    [](const ::testing::TestParamInfo<ActivationCase>& p) { return p.param.name; });

}  // namespace
}  // namespace pixvale::httpserver
