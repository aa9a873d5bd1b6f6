// Socket activation: restarts of a server whose listening socket another process holds refuse
// no connection, and every request is answered by one generation or the next.
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace pixvale::e2e {
namespace {

// Runs the server again each time it ends while the socket stays open in this shell, as a
// service manager restarts a socket-activated service; each generation is told it owns the
// passed socket, and writes its pid to server.pid.
constexpr const char* kSupervisor = R"(
while [ ! -e stop ]; do
  sh -c 'echo $$ >server.pid.new && mv server.pid.new server.pid
         LISTEN_PID=$$ exec "$0" serve' "$PIXVALE" 2>>server.log
done
)";

pid_t ReadPid(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

// True when the process runs the server and has its SIGINT handler, installed once it serves.
// (The shell before its exec may catch SIGINT too: a signal sent then would reach the server
// before its handler.)
bool ServerCatchesInterrupt(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  if (!std::filesystem::equivalent(proc + "/exe", BinaryPath(), ec)) return false;
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
    }
  }
  return false;
}

class ActivationTest : public ServerTest {};

TEST_F(ActivationTest, RestartsRefuseNoConnectionAndAnswerEveryRequest) {
  Env env = BaseEnv();
  env.erase("LISTEN_PORT");  // the passed socket decides the port
  env["PIXVALE"] = BinaryPath();
  std::vector<std::string> args = {"--listen=127.0.0.1:" + std::to_string(port_)};
  for (const auto& [name, value] : env) args.push_back("--setenv=" + name);
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (std::getenv(name) != nullptr) args.push_back(std::string("--setenv=") + name);
  }
  args.insert(args.end(), {"/bin/sh", "-c", kSupervisor});
  auto manager =
      Process::SpawnProgram("/usr/bin/systemd-socket-activate", args, env, work_dir_.path());
  ASSERT_NE(manager, nullptr);
  const std::string pid_file = work_dir_.File("server.pid");
  // The manager starts the first generation at the first connection.
  ASSERT_TRUE(manager->WaitForPort(port_)) << manager->Stderr();

  std::atomic<bool> done = false;
  std::atomic<int> answered = 0;
  std::atomic<int> failed = 0;
  std::thread client([&] {
    // Bounded: at most this many requests, whatever happens to the servers.
    for (int i = 0; i < 20000 && !done; ++i) {
      auto conn = Connection::Open(port_);
      auto reply = conn && conn->Send(Request("GET", "/api/v1/Info")) ? conn->Read() : std::nullopt;
      if (reply && reply->status == 401) {
        ++answered;
      } else {
        ++failed;
        ADD_FAILURE() << "request " << i << ": "
                      << (!conn   ? "refused"
                          : reply ? "status " + std::to_string(reply->status)
                                  : "no reply; received: " + conn->unread());
      }
    }
  });

  // A failed assertion below returns early: the client still ends before its variables.
  struct JoinClient {
    std::atomic<bool>& done;
    std::thread& client;
    ~JoinClient() {
      done = true;
      if (client.joinable()) client.join();
    }
  } join_client{done, client};

  // Four generations, restarted while the client keeps connecting.
  pid_t pid = 0;
  for (int generation = 0; generation < 4; ++generation) {
    const pid_t previous = pid;
    ASSERT_TRUE(WaitUntil([&] {
      pid = ReadPid(pid_file);
      return pid > 0 && pid != previous && ServerCatchesInterrupt(pid);
    })) << "generation "
        << generation << " did not start:\n"
        << ReadFile(work_dir_.File("server.log"));
    // Let this generation answer some requests before it is restarted.
    const int before = answered;
    ASSERT_TRUE(WaitUntil([&] { return answered >= before + 20 || failed > 0; }));
    if (generation < 3) {
      ASSERT_EQ(::kill(pid, SIGINT), 0);
    }
  }
  done = true;
  client.join();
  // Only now the manager may end, and its socket with it.
  std::ofstream(work_dir_.File("stop")).put('\n');
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(failed, 0) << ReadFile(work_dir_.File("server.log"));
  EXPECT_GT(answered, 80);
  EXPECT_EQ(manager->WaitExit(), Exited(0)) << ReadFile(work_dir_.File("server.log"));
}

// libsystemd is opened only when sockets are passed; one that cannot be loaded then ends the
// start, as any other fault of the passed sockets does.
TEST_F(ActivationTest, PassedSocketsWithoutLibsystemdEndTheStart) {
  // Found before the system's copy through LD_LIBRARY_PATH, and no shared library.
  std::ofstream(work_dir_.File("libsystemd.so.0")).put('\n');
  Env env = BaseEnv();
  env["LD_LIBRARY_PATH"] = work_dir_.path();
  env["LISTEN_FDS"] = "1";
  env["LISTEN_PID"] = "1";
  auto process = RunToEnd({"serve"}, env);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->Finish(), Exited(1));
  const std::vector<LogEntry> entries = process->LogEntries();
  ASSERT_FALSE(entries.empty()) << process->Stderr();
  EXPECT_EQ(entries.back().level, "fatal") << process->Stderr();
  EXPECT_EQ(entries.back().msg.rfind("Error starting server passed sockets: cannot load "
                                     "libsystemd.so.0: ",
                                     0),
            0u)
      << entries.back().msg;
}

}  // namespace
}  // namespace pixvale::e2e
