/*
 * Starts and stops the server for the end-to-end tests. StartServer spawns it, waits for one of
 * three outcomes (it listens, it has ended, or it reports its port as taken) and in the last case
 * tries again on a new port. The port is written back through the pointer, so a fixture must read
 * it after the start and not before.
 */
#include "tests/e2e/server_fixture.h"

#include <algorithm>
#include <cctype>

namespace pixvale::e2e {
namespace {

constexpr int kPortAttempts = 4;

// The log text is lowered first, so the match does not depend on how the message is capitalised.
bool PortWasTaken(const Process& process) {
  std::string err = process.Stderr();
  std::transform(err.begin(), err.end(), err.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return err.find("address already in use") != std::string::npos;
}

}  // namespace

Env ServerTest::BaseEnv() const {
  return Env{{"JWT_SECRET", kSecret},
             {"CONFIG_PATH", dir_.path()},
             {"LISTEN_PORT", std::to_string(port_)},
             {"ADMIN_PASSWORD", kAdminPassword}};
}

std::unique_ptr<Process> StartServer(Env env, const std::string& work_dir, int* port,
                                     const std::function<void(Process&)>& starting) {
  for (int attempt = 0;; ++attempt) {
    auto process = Process::Spawn({"serve"}, env, work_dir);
    if (!process) return nullptr;
    if (starting) starting(*process);
    // A timeout of zero makes this a single look; WaitUntil does the repeating.
    auto listens = [&] { return process->WaitForPort(*port, std::chrono::milliseconds(0)); };
    WaitUntil([&] { return listens() || !process->Running() || PortWasTaken(*process); });
    if (listens()) return process;
    // A port picked free can be taken by another test before this server binds it: the server
    // then says so and waits for its interrupt, and the start is tried again on another port.
    if (attempt + 1 < kPortAttempts && process->Running() && PortWasTaken(*process)) {
      process->Interrupt();
      process->WaitExit();
      const std::string previous = std::to_string(*port);
      *port = FreePort();
      // Matching by value changes whichever variables carry the old port, whatever their names.
      for (auto& [name, value] : env) {
        if (value == previous) value = std::to_string(*port);
      }
      continue;
    }
    ADD_FAILURE() << "server did not accept connections on port " << *port << "; stderr:\n"
                  << process->Stderr() << "stdout:\n"
                  << process->Stdout();
    return nullptr;
  }
}

std::unique_ptr<Process> ServerTest::RunToEnd(const std::vector<std::string>& args,
                                              const Env& env) {
  auto process = Process::Spawn(args, env, work_dir_.path());
  if (!process) return nullptr;
  if (!process->Finish()) {
    ADD_FAILURE() << "the process did not end; stderr:\n" << process->Stderr();
    return nullptr;
  }
  return process;
}

std::optional<ExitStatus> ServerTest::Stop(Process& process) {
  if (!process.Interrupt()) ADD_FAILURE() << "the server had already ended";
  return process.WaitExit();
}

}  // namespace pixvale::e2e
