#pragma once

// The fixture of a test that runs `pixvale serve`: a configuration directory and a port of its
// own, the start that waits until the server listens, and the stop by SIGINT.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/files.h"
#include "tests/e2e/ports.h"
#include "tests/e2e/process.h"

namespace pixvale::e2e {

// The server secret and first administrator password of the tests.
inline constexpr const char* kSecret = "e2e secret \xc3\xa9 42";
inline constexpr const char* kAdminPassword = "correct horse battery staple";

// Spawns `pixvale serve` in work_dir with env and waits until it listens on *port; `starting`,
// when given, runs on each process spawned before that wait. A port that another test takes
// first is replaced, in env and *port, by a new free one. nullptr (with a test failure) when it
// does not become ready. Safe to call from several threads at once.
std::unique_ptr<Process> StartServer(Env env, const std::string& work_dir, int* port,
                                     const std::function<void(Process&)>& starting = {});

// A fixture with its own configuration directory and port; Start() runs `pixvale serve`.
class ServerTest : public ::testing::Test {
 protected:
  // The environment of a normal start: secret, configuration directory, port, admin password,
  // and whatever a fixture for another database adds.
  virtual Env BaseEnv() const;
  // Spawns `pixvale serve` with env and waits until it accepts connections; nullptr (with a
  // test failure) when it does not become ready.
  std::unique_ptr<Process> Start(const Env& env) {
    return StartServer(env, work_dir_.path(), &port_);
  }
  std::unique_ptr<Process> Start() { return Start(BaseEnv()); }
  // Spawns the binary with any arguments and runs it to its end.
  std::unique_ptr<Process> RunToEnd(const std::vector<std::string>& args, const Env& env);
  // SIGINT and the exit status (nullopt when it did not end within the bound).
  std::optional<ExitStatus> Stop(Process& process);

  std::string DbPath() const { return dir_.File("pixvale.db"); }

  TempDir dir_;
  TempDir work_dir_;
  int port_ = FreePort();
};

// A ServerTest whose server runs from SetUp on (process_) and, still running at TearDown, must
// stop there with exit status 0.
class RunningServerTest : public ServerTest {
 protected:
  void SetUp() override {
    process_ = Start();
    ASSERT_NE(process_, nullptr);
  }
  void TearDown() override {
    if (process_ && process_->Running()) {
      EXPECT_EQ(Stop(*process_), Exited(0)) << process_->Stderr();
    }
  }

  std::unique_ptr<Process> process_;
};

}  // namespace pixvale::e2e
