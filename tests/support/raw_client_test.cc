/*
 * Runs RawClient against a real listening socket in the same process. One test plays a server on a
 * second thread and follows a reply through framing, header lookup and close; the other checks the
 * same port while it listens and after it stops.
 */
#include "tests/support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace pixvale::tests {
namespace {

// A listening loopback socket on a port of its own.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // Port 0 lets the kernel pick a free port, and getsockname tells which. If any of the three
    // calls fails, port_ stays 0, which the tests check first.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~Listener() { Close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  int Accept() const { return ::accept(fd_, nullptr, nullptr); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(RawClientTest, ReadsOneReplyByItsLengthThenSeesTheClose) {
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  std::thread peer([&] {
    const int fd = listener.Accept();
    char request[64];
    const ssize_t n = ::recv(fd, request, sizeof request, 0);
    // A failed recv returns -1, which is turned into an empty string here so that it shows up as a
    // mismatch.
    EXPECT_EQ(std::string(request, static_cast<std::size_t>(n > 0 ? n : 0)), "ping");
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-A:  b\r\n\r\nabc";
    EXPECT_EQ(::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(reply.size()));
    ::close(fd);
  });
  RawClient client(listener.port());
  ASSERT_TRUE(client.connected()) << client.error();
  EXPECT_TRUE(client.Send("ping"));
  std::optional<ParsedReply> reply = client.ReadReply();
  // Joined before the ASSERT below, which returns from the test on failure; destroying a thread
  // that is still joinable ends the program.
  peer.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply->head, "Content-Length: 3\r\nX-A:  b\r\n");
  EXPECT_EQ(reply->Header("x-a"), "b");
  EXPECT_EQ(reply->body, "abc");
  EXPECT_TRUE(client.PeerClosed());
  // The deadline is already spent, so this answer comes from the remembered close and not from
  // waiting.
  EXPECT_EQ(client.Fill(std::chrono::steady_clock::now()), RawClient::Filled::kClosed);
}

TEST(RawClientTest, SaysWhyItDidNotConnect) {
  Listener listener;
  const std::uint16_t port = listener.port();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(Accepts(port));
  listener.Close();
  EXPECT_FALSE(Accepts(port));
  RawClient client(port);
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(client.error(), "Connection refused");
}

}  // namespace
}  // namespace pixvale::tests
