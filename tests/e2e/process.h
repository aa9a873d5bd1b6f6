#pragma once

// The programs under test as child processes: spawned with an environment of the test's own,
// their output captured, interrupted and reaped within bounds.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/files.h"
#include "tests/e2e/log_lines.h"
#include "tests/e2e/waits.h"

namespace pixvale::e2e {

// Absolute path of the pixvale binary under test.
std::string BinaryPath();

struct ExitStatus {
  bool exited = false;  // ended by exit(); false when killed by a signal or still running
  int code = -1;
  int signal = 0;
  bool operator==(const ExitStatus&) const = default;
};
ExitStatus Exited(int code);
void PrintTo(const ExitStatus& status, std::ostream* os);

using Env = std::map<std::string, std::string>;

// The binary running as a child process, its standard output and error captured to files.
class Process {
 public:
  // argv excludes the program name; env is the whole environment of the child (PATH and the
  // sanitizer options of this process are added). The child runs in work_dir, its standard
  // input read from stdin_path (/dev/null for Spawn).
  static std::unique_ptr<Process> Spawn(const std::vector<std::string>& args, const Env& env,
                                        const std::string& work_dir);
  // The same for another program, named by its absolute path.
  static std::unique_ptr<Process> SpawnProgram(const std::string& program,
                                               const std::vector<std::string>& args, const Env& env,
                                               const std::string& work_dir,
                                               const std::string& stdin_path = "/dev/null");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool Running();
  // Sends SIGINT once the child has a handler for it (bounded wait): the server registers the
  // handler only after it has started listening.
  bool Interrupt();
  bool CatchesInterrupt() const;  // from SigCgt in /proc/<pid>/status
  // Waits for the exit; on timeout kills the child with SIGKILL and returns nullopt.
  std::optional<ExitStatus> WaitExit(std::chrono::milliseconds timeout = kExitWait);
  // Runs the child to its end (for commands that answer and exit).
  std::optional<ExitStatus> Finish() { return WaitExit(kExitWait); }

  std::string Stdout() const;
  std::string Stderr() const;
  std::vector<std::string> StderrLines() const { return SplitLines(Stderr()); }
  std::vector<LogEntry> LogEntries() const;
  // Polls standard error until an entry with that level and message appears or the child ends.
  bool WaitForEntry(std::string_view level, std::string_view msg,
                    std::chrono::milliseconds timeout = kReadyWait);
  // Polls connect() on 127.0.0.1:port until it succeeds, the child ends or the time is up.
  bool WaitForPort(int port, std::chrono::milliseconds timeout = kReadyWait);
  // TCP ports on which the child holds a listening socket (read from /proc).
  std::vector<int> ListeningPorts() const;

 private:
  Process() = default;
  bool Reap(bool block);

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  std::unique_ptr<TempDir> out_dir_;
};

}  // namespace pixvale::e2e
