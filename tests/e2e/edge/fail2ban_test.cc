// The packaged fail2ban filter and jail, run by a throwaway fail2ban-server that reads the
// server's log (the packaged jail reads the journal) and bans with a dummy action writing the
// address to a file; and fail2ban-regex on the lines the server really wrote.
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/edge/proxies.h"
#include "tests/e2e/harness.h"

namespace pixvale::e2e::edge {
namespace {

using namespace std::chrono_literals;

#ifndef PIXVALE_PACKAGING
#define PIXVALE_PACKAGING ""
#endif

const std::string kFilter = std::string(PIXVALE_PACKAGING) + "/fail2ban/filter.conf";
const std::string kJail = std::string(PIXVALE_PACKAGING) + "/fail2ban/jail.conf";

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A fail2ban configuration directory with the packaged filter and jail, the jail switched on
// for `log` with the dummy action.
std::string Fail2banConfig(const TempDir& dir, const std::string& log) {
  const std::string d = dir.File("fail2ban");
  RunCommand("mkdir -p " + d + "/filter.d " + d + "/jail.d " + d + "/action.d");
  Write(d + "/fail2ban.conf",
        "[Definition]\nloglevel = INFO\nlogtarget = " + dir.File("fail2ban.log") +
            "\nsocket = " + dir.File("fail2ban.sock") + "\npidfile = " + dir.File("fail2ban.pid") +
            "\ndbfile = :memory:\n");
  Write(d + "/jail.conf", "[DEFAULT]\n");
  Write(d + "/filter.d/pixvale.conf", ReadFile(kFilter));
  Write(d + "/jail.d/pixvale.conf", ReadFile(kJail));
  Write(d + "/jail.d/pixvale.local", "[pixvale]\nenabled = true\nbackend = polling\nlogpath = " +
                                         log + "\naction = banfile\nmaxretry = 3\n");
  Write(d + "/action.d/banfile.conf",
        "[Definition]\nactionstart =\nactionstop =\nactioncheck =\nactionban = echo <ip> >> " +
            dir.File("banned") + "\nactionunban =\n");
  return d;
}

class Fail2banTest : public ServerTest {};

TEST_F(Fail2banTest, BansTheClientAfterFailedLoginsThroughNginx) {
  Env env = BaseEnv();
  env["TRUSTED_PROXIES"] = "127.0.0.1,::1";
  env["LOGIN_EVENTS"] = "on";
  env["LOGIN_FAILURE_LIMIT"] = "3";
  auto server = Start(env);
  ASSERT_NE(server, nullptr);
  TempDir proxy_dir;
  ASSERT_TRUE(MakeCertificate(proxy_dir));
  const int proxy_port = FreePort();
  auto proxy = StartProxy(ProxyKind::kNginx, proxy_dir, proxy_port, port_);
  ASSERT_NE(proxy, nullptr);
  const std::string log = StderrPath(*server);
  ASSERT_FALSE(log.empty());

  TempDir f2b;
  const std::string config = Fail2banConfig(f2b, log);
  auto fail2ban = Process::SpawnProgram(
      "/usr/bin/fail2ban-server",
      {"-f", "-x", "-c", config, "-s", f2b.File("fail2ban.sock"), "-p", f2b.File("fail2ban.pid")},
      {}, f2b.path());
  ASSERT_NE(fail2ban, nullptr);
  // The jail is up once the server says so in its own log.
  ASSERT_TRUE(WaitUntil([&] {
    return ReadFile(f2b.File("fail2ban.log")).find("Jail 'pixvale' started") != std::string::npos;
  })) << ReadFile(f2b.File("fail2ban.log"))
      << fail2ban->Stderr();

  // A household member logging in is no reason for a ban.
  std::optional<CurlReply> member = Curl("127.0.0.3", ProxyUrl(proxy_port, "/api/v1/Login"), {},
                                         LoginBody(kAdminPassword), proxy_dir.path());
  ASSERT_TRUE(member.has_value());
  EXPECT_EQ(member->status, 200);
  for (const char* password : {"guess1", "guess2", "guess3", "guess4"}) {
    std::optional<CurlReply> reply =
        Curl("127.0.0.2", ProxyUrl(proxy_port, "/api/v1/Login"), {"X-Forwarded-For: 127.0.0.3"},
             LoginBody(password), proxy_dir.path());
    ASSERT_TRUE(reply.has_value());
  }
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(f2b.File("banned")) == "127.0.0.2\n"; }, 30s))
      << "banned: " << ReadFile(f2b.File("banned")) << "\nfail2ban:\n"
      << ReadFile(f2b.File("fail2ban.log"));
  EXPECT_EQ(CountEntries(server->LogEntries(), "warning",
                         "[auth] Login refused from 127.0.0.2: throttled"),
            1u);

  // fail2ban-regex finds every refused line the server wrote, and no accepted one.
  const CommandResult regex = RunCommand("fail2ban-regex " + log + " " + kFilter);
  ASSERT_EQ(regex.status, 0) << regex.output;
  std::smatch lines;
  ASSERT_TRUE(std::regex_search(regex.output, lines,
                                std::regex("Lines: ([0-9]+) lines, 0 ignored, ([0-9]+) matched")))
      << regex.output;
  EXPECT_EQ(lines[2].str(), "4") << regex.output;
  EXPECT_EQ(regex.output.find("127.0.0.3  "), std::string::npos) << regex.output;
}

}  // namespace
}  // namespace pixvale::e2e::edge
