/*
 * Tests the client against peers on the loopback address, without any outside network. URL parsing
 * and a missing CA file need no peer; the deadline test uses a bare listening socket. The TLS
 * tests create a CA and certificates with the openssl command in SetUp, then start servers through
 * TlsPeer, which reports the port it got. They therefore need an openssl program on the PATH.
 */
#include "pkg/https/https.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/result_matchers.h"
#include "tests/support/temp_dir.h"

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
  // In turn: wrong scheme, empty host, user information, no scheme, empty text, another scheme,
  // and a port that is not a number.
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
  // accept() is never called. The kernel completes the TCP connection from the listen backlog, so
  // connecting succeeds and the client is left waiting in the TLS handshake.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  // The port was left at 0 for bind, which lets the system choose a free one; this reads back
  // which.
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

// Runs a command with its output discarded; true when it exits 0.
bool RunQuietly(const std::string& command) {
  // The command goes through the shell, so "cd ... && openssl ..." works; the redirections apply
  // to the last command of such a chain.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// `openssl s_server -www` serving `cert` on a port of its choosing, stopped with the object.
class TlsPeer {
 public:
  // A constructor cannot return an error, so each failure leaves port_ empty, and tests must check
  // port() before using the peer.
  TlsPeer(const std::string& cert, const std::string& key) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, from which the port is read below.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Its reports of the refused handshakes are expected.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                     cert,      "-key",     key,       "-www"};
    // The pointers lead into the strings of `args`, which must stay unchanged until the spawn call
    // returns. The list ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end; otherwise fgets would never see end of file
    // if the child exits early.
    close(out[1]);
    if (spawned != 0) {
      // Keeps the destructor from signalling a process that was never started.
      pid_ = -1;
      close(out[0]);
      return;
    }
    // "ACCEPT 127.0.0.1:PORT" comes first; the read ends with the line or the process.
    std::FILE* lines = fdopen(out[0], "r");
    char line[256];
    while (lines != nullptr && std::fgets(line, sizeof line, lines) != nullptr) {
      const std::string text = line;
      if (text.rfind("ACCEPT ", 0) == 0) {
        port_ = text.substr(text.rfind(':') + 1, text.find_last_not_of("\r\n") - text.rfind(':'));
        break;
      }
    }
    // Kept open while the server runs, since its later writes to standard output would fail once
    // the read end was closed.
    output_ = lines;
  }
  ~TlsPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the child, so that no zombie is left and the server is gone before its pipe is
      // closed.
      waitpid(pid_, nullptr, 0);
    }
    if (output_ != nullptr) std::fclose(output_);
  }
  // A copy would stop the same process and close the same stream a second time.
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;
  const std::string& port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::string port_;
  std::FILE* output_ = nullptr;
};

// A CA and two certificates it signed: one for 127.0.0.1, one for another name.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    const std::string in = "cd '" + dir_.path() + "' && ";
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
    ASSERT_TRUE(RunQuietly(in + "openssl req -x509 " + key + "-keyout ca.key -out ca.pem -days 1 " +
                           "-subj /CN=test-ca"));
    // Each name is put in the subjectAltName of the signing request. "-copy_extensions copy"
    // carries it into the signed certificate, which would otherwise lack the address or name the
    // client checks.
    for (const auto& [name, san] :
         {std::pair{"local", "IP:127.0.0.1"}, std::pair{"other", "DNS:other.example"}}) {
      const std::string n = name;
      ASSERT_TRUE(RunQuietly(in + "openssl req " + key + "-keyout " + n + ".key -out " + n +
                             ".csr -subj /CN=" + n + " -addext subjectAltName=" + san));
      ASSERT_TRUE(RunQuietly(in + "openssl x509 -req -in " + n + ".csr -CA ca.pem -CAkey ca.key " +
                             "-CAcreateserial -out " + n + ".pem -days 1 -copy_extensions copy"));
    }
  }
  std::string File(const std::string& name) const { return dir_.path() + "/" + name; }

  tests::TempDir dir_{"pixvale-https"};
};

TEST_F(TlsTest, TrustsTheCAFileAndChecksTheAddress) {
  Options trusting;
  trusting.ca_file = File("ca.pem");
  result::Result<Client> client = Client::New(trusting);
  ASSERT_THAT(client, IsOk());
  // Differs from `client` only in lacking the CA file, so a refusal of the same URL comes down to
  // trust in the CA.
  result::Result<Client> system_only = Client::New(Options{});
  ASSERT_THAT(system_only, IsOk());

  const TlsPeer local(File("local.pem"), File("local.key"));
  ASSERT_FALSE(local.port().empty());
  const std::string url = "https://127.0.0.1:" + local.port() + "/";
  result::Result<Reply> reply = client->Get(url);
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(reply->status, 200);
  // The page that "-www" serves shows the server's command line, so this text proves that the body
  // arrived.
  EXPECT_NE(reply->body.find("s_server"), std::string::npos);
  // The system's store alone does not know the test's CA.
  EXPECT_THAT(system_only->Get(url), HasErrc(Errc::kUnavailable));

  // A certificate of the trusted CA, but for another name.
  const TlsPeer other(File("other.pem"), File("other.key"));
  ASSERT_FALSE(other.port().empty());
  // The chain is valid here, so it is the host check alone that must refuse it: the certificate
  // names other.example, not 127.0.0.1.
  EXPECT_THAT(client->Get("https://127.0.0.1:" + other.port() + "/"), HasErrc(Errc::kUnavailable));

  // A reply longer than the bound.
  Options small = trusting;
  // Far below the size of the status page that was read in full above with the default limit.
  small.body_limit = 16;
  result::Result<Client> bounded = Client::New(small);
  ASSERT_THAT(bounded, IsOk());
  EXPECT_THAT(bounded->Get(url), HasErrc(Errc::kUnavailable));
}

}  // namespace
}  // namespace pixvale::https
