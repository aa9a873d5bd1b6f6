#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/tempdir/tempdir.h"

struct sqlite3;

namespace pixvale::e2e {

using namespace std::chrono_literals;

// Generous bounds: the binary may be built with sanitizers.
inline constexpr std::chrono::milliseconds kReadyWait = 20s;
inline constexpr std::chrono::milliseconds kExitWait = 20s;
inline constexpr std::chrono::milliseconds kReplyWait = 20s;

// Absolute path of the pixvale binary under test.
std::string BinaryPath();

// Polls cond every few milliseconds until it holds or the time is up; returns its last value.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = kReadyWait);

// A temporary directory whose failure to be made fails the test.
class TempDir : public tempdir::TempDir {
 public:
  TempDir() : tempdir::TempDir("pixvale-e2e") {
    if (path().empty()) ADD_FAILURE() << why();
  }
};

bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);

// A loopback port that was free a moment ago (bound to port 0, read back, closed).
int FreePort();

// True when a connection to 127.0.0.1:port is refused (nothing listens there).
bool ConnectRefused(int port);

// Keeps a TCP port bound and listening on every IPv4 address until destroyed.
class PortBlocker {
 public:
  explicit PortBlocker(int port);
  ~PortBlocker();
  PortBlocker(const PortBlocker&) = delete;
  PortBlocker& operator=(const PortBlocker&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct ExitStatus {
  bool exited = false;  // ended by exit(); false when killed by a signal or still running
  int code = -1;
  int signal = 0;
  bool operator==(const ExitStatus&) const = default;
};
ExitStatus Exited(int code);
void PrintTo(const ExitStatus& status, std::ostream* os);

// One entry of the plain log format: time="..." level=... msg=...
struct LogEntry {
  std::string time;
  std::string level;
  std::string msg;  // unquoted
  bool has_msg = false;
};
// Parses one line (without its line feed); nullopt when it is not a plain log entry.
std::optional<LogEntry> ParseLogLine(std::string_view line);
std::vector<std::string> SplitLines(std::string_view text);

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

size_t CountEntries(const std::vector<LogEntry>& entries, std::string_view level,
                    std::string_view msg);

struct Header {
  std::string name;
  std::string value;
};

struct Reply {
  std::string version;
  int status = 0;
  std::string reason;
  std::vector<Header> headers;  // in the order received
  std::string body;
  // First value of a header, names compared without regard to case.
  std::optional<std::string> Get(std::string_view name) const;
  std::vector<std::string> GetAll(std::string_view name) const;
};

// Request bytes: request line, Host, the given headers in order, Content-Length when a body is
// given or the method is POST, the body.
std::string Request(std::string_view method, std::string_view target,
                    const std::vector<Header>& headers = {}, std::optional<std::string> body = {});

// A raw HTTP/1.1 client connection over loopback.
class Connection {
 public:
  static std::unique_ptr<Connection> Open(int port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends every byte; false when the peer stopped reading or closed.
  bool Send(std::string_view bytes, std::chrono::milliseconds timeout = kReplyWait);
  // Reads one reply; no body is read for a reply to HEAD.
  std::optional<Reply> Read(bool head_request = false,
                            std::chrono::milliseconds timeout = kReplyWait);
  // Waits for end of stream; true when the peer closed (or reset) the connection. Bytes that
  // arrive meanwhile are kept in unread().
  bool WaitClosed(std::chrono::milliseconds timeout = kReplyWait);
  const std::string& unread() const { return buffer_; }

 private:
  Connection() = default;
  // Reads more bytes into buffer_; 1 data, 0 end of stream, -1 error or time-out.
  int Fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  bool closed_ = false;
  std::string buffer_;
};

// Sends one request on a fresh connection and reads the reply.
std::optional<Reply> Exchange(int port, std::string_view request, bool head_request = false);

// Read access to an SQLite file, and statements for a stopped server's file.
class Database {
 public:
  static std::unique_ptr<Database> Open(const std::string& path, bool writable = false);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  using Row = std::vector<std::optional<std::string>>;
  // Rows of a query; nullopt (with a test failure) when the statement fails.
  std::optional<std::vector<Row>> Query(const std::string& sql);
  bool Exec(const std::string& sql);

 private:
  Database() = default;
  ::sqlite3* db_ = nullptr;
};

std::string Base64UrlEncode(std::string_view bytes);
std::optional<std::string> Base64UrlDecode(std::string_view text);
std::string HmacSha256(std::string_view key, std::string_view data);

// Seconds since the epoch, UTC.
int64_t NowSeconds();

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

}  // namespace pixvale::e2e
