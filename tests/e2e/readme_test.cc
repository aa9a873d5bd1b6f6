// The curl session of README.md, run as it is written against a server started as the README
// starts it, so that the README cannot drift from what the server does.
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace pixvale::e2e {
namespace {

#ifndef PIXVALE_README
#define PIXVALE_README ""
#endif

// The body of the first ```sh block after the heading.
std::string ShellBlockAfter(const std::string& text, const std::string& heading) {
  const size_t at = text.find("\n" + heading + "\n");
  if (at == std::string::npos) return {};
  const size_t open = text.find("\n```sh\n", at);
  if (open == std::string::npos) return {};
  const size_t start = open + 7;
  const size_t close = text.find("\n```\n", start);
  if (close == std::string::npos) return {};
  return text.substr(start, close - start + 1);
}

// The password the README's run command gives: ADMIN_PASSWORD='...' scripts/run.
std::string RunCommandPassword(const std::string& text) {
  std::smatch m;
  static const std::regex kRun("ADMIN_PASSWORD='([^']*)' scripts/run");
  return std::regex_search(text, m, kRun) ? m[1].str() : std::string();
}

struct CurlReply {
  int status = 0;
  std::string head;
  std::string body;
};

// Splits `curl -si` output into its replies.
std::vector<CurlReply> SplitReplies(const std::string& out) {
  std::vector<CurlReply> replies;
  static const std::regex kStatus("^HTTP/1\\.1 ([0-9]{3}) ");
  size_t pos = 0;
  while ((pos = out.find("HTTP/1.1 ", pos)) != std::string::npos) {
    const size_t head_end = out.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) break;
    CurlReply reply;
    reply.head = out.substr(pos, head_end - pos);
    std::smatch m;
    if (std::regex_search(reply.head, m, kStatus)) reply.status = std::stoi(m[1].str());
    const size_t next = out.find("HTTP/1.1 ", head_end);
    reply.body = out.substr(head_end + 4, next == std::string::npos ? next : next - head_end - 4);
    replies.push_back(reply);
    pos = head_end;
  }
  return replies;
}

class ReadmeTest : public ServerTest {};

TEST_F(ReadmeTest, CurlSessionRunsAsWritten) {
  const std::string readme = ReadFile(PIXVALE_README);
  ASSERT_FALSE(readme.empty()) << PIXVALE_README;
  std::string block = ShellBlockAfter(readme, "## A short session with curl");
  ASSERT_FALSE(block.empty()) << "no shell block under the curl heading";
  const std::string password = RunCommandPassword(readme);
  ASSERT_FALSE(password.empty()) << "no ADMIN_PASSWORD='...' scripts/run in README.md";

  // The README's server listens on 8484; this one on a free port, so only the port changes.
  const std::string readme_port = ":8484/";
  size_t replaced = 0;
  for (size_t at = block.find(readme_port); at != std::string::npos;
       at = block.find(readme_port, at)) {
    block.replace(at, readme_port.size(), ":" + std::to_string(port_) + "/");
    ++replaced;
  }
  ASSERT_EQ(replaced, 4u) << block;
  const std::string script = work_dir_.File("session.sh");
  std::ofstream(script) << "set -euo pipefail\n" << block;

  Env env = BaseEnv();
  env["ADMIN_PASSWORD"] = password;
  auto server = Start(env);
  ASSERT_NE(server, nullptr);
  const std::string command = "cd '" + work_dir_.path() + "' && timeout 60 bash session.sh 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, got);
  ASSERT_EQ(::pclose(pipe), 0) << out;

  std::vector<CurlReply> replies = SplitReplies(out);
  ASSERT_EQ(replies.size(), 4u) << out;
  // The Info reply's body is not checked: it holds the build's details.
  const std::vector<std::string> bodies = {"{\"success\":\"Login success.\"}\n", "",
                                           "{\"success\":\"Refresh success.\"}\n",
                                           "{\"success\":\"Logout success.\"}\n"};
  for (size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE("reply " + std::to_string(i) + ":\n" + replies[i].head);
    EXPECT_EQ(replies[i].status, 200);
    if (!bodies[i].empty()) {
      EXPECT_EQ(replies[i].body, bodies[i]);
    }
  }
  EXPECT_NE(replies[0].head.find("Set-Cookie: RefreshToken="), std::string::npos);
  EXPECT_NE(replies[3].head.find("Set-Cookie: AccessToken=; Expires=Thu, 01 Jan 1970"),
            std::string::npos);
  EXPECT_NE(replies[3].head.find("Set-Cookie: RefreshToken=; Expires=Thu, 01 Jan 1970"),
            std::string::npos);
  EXPECT_EQ(Stop(*server), Exited(0));
}

}  // namespace
}  // namespace pixvale::e2e
