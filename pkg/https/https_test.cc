#include "pkg/https/https.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "tests/support/result_matchers.h"

namespace pixvale::https {
namespace {

using result::Errc;
using result::HasErrc;
using result::IsOk;

TEST(IsHttpsURL, AcceptsAbsoluteHttpsWithAHostOnly) {
  for (const char* url : {"https://id.example.com", "https://id.example.com:8443/a/b?c=d",
                          "https://127.0.0.1/x", "https://[::1]:9/x"}) {
    EXPECT_TRUE(IsHttpsURL(url)) << url;
  }
  for (const char* url : {"http://id.example.com/", "https:///path", "https://user@host/",
                          "id.example.com", "", "ftp://host/", "https://host:port/"}) {
    EXPECT_FALSE(IsHttpsURL(url)) << url;
  }
}

TEST(Client, RefusesAMissingCAFile) {
  Options options;
  options.ca_file = "/nonexistent/ca.pem";
  EXPECT_THAT(Client::New(options), HasErrc(Errc::kInvalidArgument));
}

// A peer that accepts and never answers: the request ends at its deadline.
TEST(Client, GivesUpAtTheDeadline) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  Options options;
  options.timeout = std::chrono::milliseconds(300);
  result::Result<Client> client = Client::New(options);
  ASSERT_THAT(client, IsOk());
  EXPECT_THAT(client->Get(url), HasErrc(Errc::kUnavailable));
  close(listener);

  // Nobody listening now.
  EXPECT_THAT(client->Get(url), HasErrc(Errc::kUnavailable));
  EXPECT_THAT(client->Get("http://127.0.0.1/"), HasErrc(Errc::kInvalidArgument));
}

}  // namespace
}  // namespace pixvale::https
