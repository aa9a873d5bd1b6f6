#include "internal/auth/directory.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pixvale::auth {
namespace {

using result::Errc;
using testing::HasSubstr;

// A loopback socket that listens and never accepts: connections complete in the kernel and
// then hear nothing, as with a directory that stopped answering.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (fd_ < 0 || ::bind(fd_, raw, length) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, raw, &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string Url() const { return "ldap://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

config::LdapConfig Settings(std::string url, std::chrono::milliseconds timeout) {
  config::LdapConfig config;
  config.URLs = {std::move(url)};
  config.BaseDN = "dc=example,dc=org";
  config.Timeout = timeout;
  return config;
}

TEST(DirectoryAccountsTest, PasswordsThatCannotBindNeverReachTheDirectory) {
  // Nothing listens on port 1: every question to the directory fails as unreachable.
  const DirectoryAccounts directory(Settings("ldap://127.0.0.1:1", std::chrono::seconds(2)));
  for (const std::string& password :
       {std::string(), std::string("secret\0tail", 11), std::string(1, '\0')}) {
    const DirectoryLogin login = directory.Check("alice", password);
    ASSERT_FALSE(login.outcome);
    EXPECT_EQ(login.outcome.error().code, Errc::kUnauthenticated);
    EXPECT_FALSE(login.entry);
  }
  const DirectoryLogin asked = directory.Check("alice", "secret");
  ASSERT_FALSE(asked.outcome);
  EXPECT_EQ(asked.outcome.error().code, Errc::kUnavailable);
  EXPECT_THAT(asked.outcome.error().message, HasSubstr("ldap://127.0.0.1:1: "));
  EXPECT_THAT(asked.outcome.error().message, testing::Not(HasSubstr("secret")));
}

TEST(DirectoryAccountsTest, ASilentDirectoryHoldsAtMostItsShareOfThreads) {
  SilentListener silent;
  const DirectoryAccounts directory(Settings(silent.Url(), std::chrono::milliseconds(1500)));
  constexpr std::size_t kLogins = kDirectoryWaiters + 3;
  std::vector<std::future<DirectoryLogin>> logins;
  for (std::size_t i = 0; i < kLogins; ++i) {
    logins.push_back(std::async(std::launch::async, [&] { return directory.Check("a", "pw"); }));
  }
  std::size_t busy = 0;
  std::size_t timed_out = 0;
  for (auto& login : logins) {
    const DirectoryLogin done = login.get();
    ASSERT_FALSE(done.outcome);
    EXPECT_EQ(done.outcome.error().code, Errc::kUnavailable);
    if (done.outcome.error().message.find("busy") != std::string::npos) ++busy;
    if (done.outcome.error().message.find(silent.Url()) != std::string::npos) ++timed_out;
  }
  EXPECT_EQ(timed_out, kDirectoryWaiters);
  EXPECT_EQ(busy, kLogins - kDirectoryWaiters);
}

}  // namespace
}  // namespace pixvale::auth
