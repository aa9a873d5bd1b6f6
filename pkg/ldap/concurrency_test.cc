// Runs of one Directory from many threads: the bound on those waiting, and the pool's state.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/ldap/ldap.h"

namespace pixvale::ldap {
namespace {

using result::Errc;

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

TEST(DirectoryConcurrencyTest, ASilentDirectoryHoldsAtMostMaxInFlightThreads) {
  SilentListener silent;
  Options options;
  options.urls = {silent.Url()};
  options.timeout = std::chrono::milliseconds(1500);
  options.max_in_flight = 4;
  Directory directory(options);
  constexpr std::size_t kRuns = 7;
  std::vector<std::future<result::Status>> runs;
  for (std::size_t i = 0; i < kRuns; ++i) {
    runs.push_back(std::async(std::launch::async, [&] {
      return directory.Run([](Session& session) -> result::Status {
        Query query;
        query.base = "dc=example,dc=org";
        query.filter = "(uid=a)";
        result::Result<std::vector<Entry>> found = session.Search(query);
        if (!found) return found.error();
        return result::Ok();
      });
    }));
  }
  std::size_t busy = 0;
  std::size_t timed_out = 0;
  for (auto& run : runs) {
    const result::Status done = run.get();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, Errc::kUnavailable);
    if (done.error().message.find("busy") != std::string::npos) ++busy;
    if (done.error().message.find(silent.Url() + ": ") != std::string::npos) ++timed_out;
  }
  EXPECT_EQ(timed_out, options.max_in_flight);
  EXPECT_EQ(busy, kRuns - options.max_in_flight);
}

}  // namespace
}  // namespace pixvale::ldap
