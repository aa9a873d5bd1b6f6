/*
 * Starts programs as child processes, as the postgres user when the tests run as root, with their
 * output appended to a log. RunAsServerOwner waits for a program to finish, while ServiceProcess
 * keeps one running and owns its pid until it has been reaped. Running does the reaping, and Stop
 * and the destructor build on it.
 */
#include "tests/support/service_process.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace pixvale::tests {
namespace {

result::Error Failed(const std::string& what) {
  return result::Error{result::Errc::kInternal, what + ": " + std::strerror(errno)};
}

result::Result<pid_t> Spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow from argv, which outlives the spawn; the cast only suits the signature.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending lets several runs share one log. Standard error is then pointed at the same file, so
  // this must come before the dup2.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int failure = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) {
    // posix_spawnp returns its error instead of setting errno, which is where Failed looks.
    errno = failure;
    return Failed("spawn " + argv[0]);
  }
  return pid;
}

}  // namespace

// An empty prefix leaves the command as it is. PostgreSQL refuses to run its server as root, hence
// the change of user.
std::vector<std::string> AsServerOwner() {
  if (::geteuid() != 0) return {};
  return {"setpriv", "--reuid=postgres", "--regid=postgres", "--init-groups"};
}

result::Status GiveToServerOwner(const std::string& path) {
  if (::geteuid() != 0) return result::Ok();
  const passwd* owner = ::getpwnam("postgres");
  if (owner == nullptr) return result::Error{result::Errc::kInternal, "no postgres system user"};
  if (::chown(path.c_str(), owner->pw_uid, owner->pw_gid) != 0) return Failed("chown " + path);
  return result::Ok();
}

result::Status RunAsServerOwner(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<std::string> full = AsServerOwner();
  full.insert(full.end(), argv.begin(), argv.end());
  result::Result<pid_t> pid = Spawn(full, log);
  if (!pid) return pid.error();
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return Failed("waitpid");
  }
  // A program ended by a signal has no exit status and counts as failed too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return result::Error{result::Errc::kInternal, argv[0] + " failed; see " + log};
  }
  return result::Ok();
}

result::Result<std::unique_ptr<ServiceProcess>> ServiceProcess::Start(
    const std::vector<std::string>& argv, const std::string& log) {
  // The death signal is set after the change of user, which would clear it.
  std::vector<std::string> full = AsServerOwner();
  // Each of these tools replaces itself with the next, so the pid from Spawn ends up being the
  // program's own. setsid keeps a Ctrl-C at the terminal from reaching it.
  for (const char* arg : {"setpriv", "--pdeathsig", "QUIT", "--", "setsid"}) full.emplace_back(arg);
  full.insert(full.end(), argv.begin(), argv.end());
  result::Result<pid_t> pid = Spawn(full, log);
  if (!pid) return pid.error();
  return std::unique_ptr<ServiceProcess>(new ServiceProcess(*pid));
}

ServiceProcess::~ServiceProcess() { Stop(SIGQUIT); }

// waitpid gives 0 while the child lives. Once it is reaped the pid may be reused, so reaped_ stops
// further calls on it.
bool ServiceProcess::Running() {
  if (reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

void ServiceProcess::Stop(int signal, std::chrono::milliseconds bound) {
  if (!Running()) return;
  ::kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (Running()) {
    // SIGKILL cannot be caught, so the wait after it needs no bound.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      reaped_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace pixvale::tests
