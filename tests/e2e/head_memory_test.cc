// Partial request heads held open by many clients: one budget bounds what they may hold in all,
// the largest are answered 431, and a new client is still served.
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace pixvale::e2e {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A field of /proc/PID/status in bytes ("VmRSS:   1234 kB"); 0 when it cannot be read.
std::size_t StatusBytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string name;
  while (status >> name) {
    std::size_t kib = 0;
    if (name == field + ":" && status >> kib) return kib * 1024;
    status.ignore(1 << 10, '\n');
  }
  return 0;
}

class HeadMemoryTest : public ServerTest {};

TEST_F(HeadMemoryTest, ManyLargePartialHeadsStayWithinTheBudgetAndANewClientIsServed) {
  constexpr std::size_t kBudget = 16 * kMiB;
  constexpr int kClients = 300;
  Env env = BaseEnv();
  env["HEAD_MEMORY_LIMIT"] = "16M";
  std::unique_ptr<Process> server = Start(env);
  ASSERT_NE(server, nullptr);
  {
    std::unique_ptr<Connection> warm = Connection::Open(port_);
    ASSERT_NE(warm, nullptr);
    ASSERT_TRUE(warm->Send(Request("GET", "/api/v1/Info")));
    ASSERT_TRUE(warm->Read().has_value());
  }
  const std::size_t before = StatusBytes(server->pid(), "VmRSS");
  ASSERT_GT(before, 0U);

  // Each client sends most of the 1 MiB a head may have, and never the empty line that ends it.
  std::string head = "GET /api/v1/Info HTTP/1.1\r\nHost: localhost\r\n";
  const std::string field = "X-Fill: " + std::string(8000, 'f') + "\r\n";
  while (head.size() + field.size() < 1000 * 1024) head += field;
  std::vector<std::unique_ptr<Connection>> clients;
  for (int i = 0; i < kClients; ++i) {
    std::unique_ptr<Connection> client = Connection::Open(port_);
    ASSERT_NE(client, nullptr) << "client " << i;
    client->Send(head);  // false when the server answered 431 and closed first
    clients.push_back(std::move(client));
  }

  std::unique_ptr<Connection> fresh = Connection::Open(port_);
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(fresh->Send(Request("GET", "/api/v1/Info")));
  std::optional<Reply> reply = fresh->Read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 401);  // the API's own answer to a request without a token

  // 300 heads of about 1000 KiB cannot fit into 16 MiB: most are refused. Each refusal is sent
  // on its connection's own loop, so the count is polled until all have had time to arrive.
  const int expected = kClients - static_cast<int>(kBudget / (1000 * 1024)) - 1;
  std::vector<bool> closed(clients.size(), false);
  int refused = 0;
  WaitUntil([&] {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (closed[i] || !clients[i]->WaitClosed(std::chrono::milliseconds(0))) continue;
      closed[i] = true;
      ++refused;
      EXPECT_NE(clients[i]->unread().find("HTTP/1.1 431 "), std::string::npos)
          << clients[i]->unread();
    }
    return refused >= expected;
  });
  EXPECT_GE(refused, expected);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers hold freed memory: resident memory says nothing there";
#else
  // The heads still held, and memory the allocator keeps in pieces, within a small constant.
  // A head is charged when its connection waits for more, so each loop may hold one more head
  // than the budget for a moment: the peak may pass the budget by that much.
  const std::size_t slack = 32 * kMiB;
  const std::size_t now = StatusBytes(server->pid(), "VmRSS");
  EXPECT_LE(now, before + kBudget + slack) << "resident " << now / kMiB << " MiB";
  clients.clear();
  ASSERT_TRUE(WaitUntil([&] { return StatusBytes(server->pid(), "VmRSS") <= before + slack; }))
      << "resident after the clients left: " << StatusBytes(server->pid(), "VmRSS") / kMiB
      << " MiB";
#endif
}

}  // namespace
}  // namespace pixvale::e2e
