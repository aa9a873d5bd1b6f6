/*
 * Runs a program as a child process for the tests and answers questions about it while it runs and
 * after it has ended. SpawnProgram sends the child's output to files in a directory that the
 * Process object owns, so it can be read at any moment, even after the exit. Reap is the one place
 * that collects the exit status, and the waiting methods learn through it, directly or by way of
 * Running, that the child has ended. Caught signals and listening ports are read from /proc, which
 * ties those methods to Linux.
 */
#include "tests/e2e/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#ifndef PIXVALE_BINARY
#define PIXVALE_BINARY ""
#endif

namespace pixvale::e2e {

using Clock = std::chrono::steady_clock;

std::string BinaryPath() { return PIXVALE_BINARY; }

ExitStatus Exited(int code) { return ExitStatus{true, code, 0}; }

// googletest calls this to print a status in a failed expectation; a default-made status, neither
// exited nor signalled, reads "not ended".
void PrintTo(const ExitStatus& status, std::ostream* os) {
  if (status.exited) {
    *os << "exit status " << status.code;
  } else if (status.signal != 0) {
    *os << "killed by signal " << status.signal;
  } else {
    *os << "not ended";
  }
}

std::unique_ptr<Process> Process::Spawn(const std::vector<std::string>& args, const Env& env,
                                        const std::string& work_dir) {
  return SpawnProgram(BinaryPath(), args, env, work_dir);
}

std::unique_ptr<Process> Process::SpawnProgram(const std::string& program,
                                               const std::vector<std::string>& args, const Env& env,
                                               const std::string& work_dir,
                                               const std::string& stdin_path) {
  // The constructor is private, so std::make_unique could not reach it.
  auto process = std::unique_ptr<Process>(new Process());
  process->out_dir_ = std::make_unique<TempDir>();
  std::string out = process->out_dir_->File("stdout");
  std::string err = process->out_dir_->File("stderr");

  std::vector<std::string> storage;
  storage.push_back(program);
  for (const auto& a : args) storage.push_back(a);
  // Strings before this index go to argv, those from it on to envp.
  size_t argc = storage.size();
  Env full = env;
  if (full.find("PATH") == full.end()) full["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  // Sanitizer settings of the test run apply to the child as well.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && full.find(name) == full.end()) full[name] = value;
  }
  for (const auto& [k, v] : full) storage.push_back(k + "=" + v);
  std::vector<char*> argv;
  std::vector<char*> envp;
  // Pointers are taken only now that storage has stopped growing: a later push_back could move the
  // strings and leave the pointers dangling.
  for (size_t i = 0; i < storage.size(); ++i) {
    (i < argc ? argv : envp).push_back(storage[i].data());
  }
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Actions run in the order they were added, so a relative stdin_path is opened from the test's
  // own directory before the child moves to work_dir.
  posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
  // The child starts with default signal dispositions and an empty mask, whatever gtest set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags posix_spawn would ignore the mask and the default set given above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(rc);
    return nullptr;
  }
  process->pid_ = pid;
  return process;
}

// A child whose end was not yet seen is killed and reaped with a blocking wait, so a test that
// returns early leaves neither a running server nor a zombie.
Process::~Process() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
}

// Returns true once the child's status is known. The status is kept because waitpid hands it out a
// single time: asking again would fail or, once the number is reused, concern another child.
bool Process::Reap(bool block) {
  if (status_) return true;
  int wstatus = 0;
  pid_t r = ::waitpid(pid_, &wstatus, block ? 0 : WNOHANG);
  // With WNOHANG waitpid gives 0 while the child runs; an error, -1, also counts as not ended.
  if (r != pid_) return false;
  ExitStatus s;
  if (WIFEXITED(wstatus)) {
    s.exited = true;
    s.code = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    s.signal = WTERMSIG(wstatus);
  }
  status_ = s;
  return true;
}

bool Process::Running() { return pid_ > 0 && !Reap(false); }

bool Process::CatchesInterrupt() const {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid_) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    // Signal n is bit n - 1 of the mask. SIGINT is 2, so the mask 4002 (hexadecimal) shifted right
    // by 1 is 2001, whose lowest bit is set: caught.
    return (mask >> (SIGINT - 1)) & 1U;
  }
  return false;
}

// A SIGINT sent before the handler exists would kill the child by the default action. If the wait
// runs out, the signal is sent all the same; false means that the child has ended or kill failed.
bool Process::Interrupt() {
  WaitUntil([this] { return !Running() || CatchesInterrupt(); });
  return Running() && ::kill(pid_, SIGINT) == 0;
}

std::optional<ExitStatus> Process::WaitExit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // The status is tried before the clock, so a child that has already ended gives its status even
  // with a timeout of zero.
  while (!Reap(false)) {
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      Reap(true);
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return status_;
}

std::string Process::Stdout() const { return ReadFile(out_dir_->File("stdout")); }
std::string Process::Stderr() const { return ReadFile(out_dir_->File("stderr")); }

std::vector<LogEntry> Process::LogEntries() const {
  std::vector<LogEntry> entries;
  for (const auto& line : StderrLines()) {
    if (auto e = ParseLogLine(line)) entries.push_back(*e);
  }
  return entries;
}

bool Process::WaitForEntry(std::string_view level, std::string_view msg,
                           std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    if (CountEntries(LogEntries(), level, msg) > 0) return true;
    if (!Running() || Clock::now() >= deadline) {
      // The child may have written the entry between the reading above and its end, so the log is
      // read once more.
      return CountEntries(LogEntries(), level, msg) > 0;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

bool Process::WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Running()) {
    // The child's own socket: a connect() alone may reach another test's server that took the
    // port first.
    const std::vector<int> ports = ListeningPorts();
    if (std::find(ports.begin(), ports.end(), port) != ports.end()) return true;
    // Checked after the look at the ports, so a timeout of zero still makes one look.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

std::vector<int> Process::ListeningPorts() const {
  // Socket inodes held by the child, then the listening rows of the TCP tables with them.
  std::vector<std::string> inodes;
  std::string fd_dir = "/proc/" + std::to_string(pid_) + "/fd";
  if (DIR* dir = ::opendir(fd_dir.c_str())) {
    while (dirent* ent = ::readdir(dir)) {
      std::string link = fd_dir + "/" + ent->d_name;
      char target[256] = {};
      // readlink writes no terminating zero, so its count gives the length. It fails for the
      // entries . and .., which are skipped.
      ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
      if (n <= 0) continue;
      std::string t(target, static_cast<size_t>(n));
      // "socket:[12345]" has 14 characters; without the 8 in front and the bracket behind, the
      // inode 12345 remains.
      if (t.rfind("socket:[", 0) == 0) inodes.push_back(t.substr(8, t.size() - 9));
    }
    ::closedir(dir);
  }
  std::vector<int> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(ReadFile(table));
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      row >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (state != "0A") continue;  // LISTEN
      if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) continue;
      size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      // The port follows the colon in hexadecimal: 0100007F:1F90 gives 1F90, which is 8080.
      ports.push_back(static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16)));
    }
  }
  return ports;
}

}  // namespace pixvale::e2e
