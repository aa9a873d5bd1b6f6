/*
 * Runs the server as a child process, talks to it over loopback sockets and reads the files it
 * leaves. StartServer spawns the binary, polls until the child itself listens, and moves to
 * another port if the first was taken. Exchange then opens a Connection, sends one request and
 * parses one Reply, and ServerTest::Stop interrupts the child and collects its exit status. Waits
 * poll against a deadline on the steady clock. Many set-up failures are both reported to
 * GoogleTest and returned as an empty value, so callers still have to check the result.
 */
#include "tests/e2e/harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlite3.h>

#ifndef PIXVALE_BINARY
#define PIXVALE_BINARY ""
#endif

extern char** environ;

namespace pixvale::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollStep = 10ms;

// Clamped at zero because poll() takes a negative timeout as "wait without limit".
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() < 0) return 0;
  return static_cast<int>(left.count());
}

// Used for header names and codings, which ignore case. The casts matter: tolower on a negative
// char is undefined.
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    if (std::tolower(ca) != std::tolower(cb)) return false;
  }
  return true;
}

std::string Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Undoes the quoting of the plain log format.
std::optional<std::string> Unquote(std::string_view q) {
  // Both outer quotes are required; text without them is rejected, not returned as it stands.
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    char c = q[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash directly before the closing quote would escape it, leaving the text
    // unterminated. In "a\" with its quotes, four characters, the backslash is at 2, and 2 + 2
    // reaches the size, so the result is nullopt.
    if (i + 2 >= q.size()) return std::nullopt;
    char e = q[++i];
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case 'x': {
        // Two digits must fit between the x and the closing quote.
        if (i + 2 >= q.size() - 1) return std::nullopt;
        unsigned value = 0;
        for (int k = 0; k < 2; ++k) {
          char h = q[++i];
          // Or-ing with 0x20 turns an upper-case letter into lower case. For \x1b the digits give
          // 1 and 11, so value is 1 * 16 + 11 = 27.
          value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                         ? h - '0'
                                                         : (h | 0x20) - 'a' + 10);
        }
        out.push_back(static_cast<char>(value));
        break;
      }
      default:
        // \u and \U are not expected in this program's messages; keep them visible.
        out.push_back('\\');
        out.push_back(e);
    }
  }
  return out;
}

}  // namespace

std::string BinaryPath() { return PIXVALE_BINARY; }

// The condition is evaluated at least once, even with a zero timeout, and may run many times, so
// it has to stand repetition.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!cond()) {
    // One more look after the deadline, in case the condition became true since the test in the
    // loop head.
    if (Clock::now() >= deadline) return cond();
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

namespace {

// Counts all starts, so there are at most three retries.
constexpr int kPortAttempts = 4;

// Recognizes the system's text for EADDRINUSE in the child's error output, whatever its capitals.
bool PortWasTaken(const Process& process) {
  std::string err = process.Stderr();
  std::transform(err.begin(), err.end(), err.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return err.find("address already in use") != std::string::npos;
}

}  // namespace

// True for directories as well as files. An error such as a forbidden directory on the way also
// reads as absent.
bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as empty. Streaming to the end, without asking for the size
// first, also suits /proc files, which report a size of zero.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ADD_FAILURE() << "socket: " << std::strerror(errno);
    return 0;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then tells which one it took. The socket is closed
  // before returning, so the port is merely likely to be free later, which is why StartServer can
  // retry.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  } else {
    ADD_FAILURE() << "bind/getsockname: " << std::strerror(errno);
  }
  ::close(fd);
  return port;
}

bool ConnectRefused(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Other errors, such as an unreachable network, do not count as refused. errno is read here
  // because the close that follows may change it.
  bool refused =
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

PortBlocker::PortBlocker(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Holds the port on all IPv4 addresses, so a server clashes with it whichever of them it binds.
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 4) != 0) {
    ::close(fd_);
    // Marks that nothing is held, and keeps the destructor from closing the descriptor twice.
    fd_ = -1;
  }
}

PortBlocker::~PortBlocker() {
  if (fd_ >= 0) ::close(fd_);
}

ExitStatus Exited(int code) { return ExitStatus{true, code, 0}; }

void PrintTo(const ExitStatus& status, std::ostream* os) {
  if (status.exited) {
    *os << "exit status " << status.code;
  } else if (status.signal != 0) {
    *os << "killed by signal " << status.signal;
  } else {
    *os << "not ended";
  }
}

// A final newline adds no empty line, but blank lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Accepts lines such as time="T" level=info msg="text", with the fields in this order. Other
// output gives nullopt, which lets LogEntries skip it.
std::optional<LogEntry> ParseLogLine(std::string_view line) {
  constexpr std::string_view kTime = "time=\"";
  if (line.substr(0, kTime.size()) != kTime) return std::nullopt;
  size_t time_end = line.find('"', kTime.size());
  if (time_end == std::string_view::npos) return std::nullopt;
  LogEntry entry;
  entry.time = std::string(line.substr(kTime.size(), time_end - kTime.size()));
  std::string_view rest = line.substr(time_end + 1);
  constexpr std::string_view kLevel = " level=";
  if (rest.substr(0, kLevel.size()) != kLevel) return std::nullopt;
  rest.remove_prefix(kLevel.size());
  size_t level_end = rest.find(' ');
  entry.level = std::string(rest.substr(0, level_end));
  // A line that ends after the level is a valid entry; has_msg is then left unset by this
  // function.
  if (level_end == std::string_view::npos) return entry;
  rest.remove_prefix(level_end);
  constexpr std::string_view kMsg = " msg=";
  if (rest.substr(0, kMsg.size()) != kMsg) return std::nullopt;
  rest.remove_prefix(kMsg.size());
  entry.has_msg = true;
  // The message runs to the end of the line. A quoted one must close there, or the whole line is
  // rejected.
  if (!rest.empty() && rest.front() == '"') {
    auto msg = Unquote(rest);
    if (!msg) return std::nullopt;
    entry.msg = *msg;
  } else {
    entry.msg = std::string(rest);
  }
  return entry;
}

size_t CountEntries(const std::vector<LogEntry>& entries, std::string_view level,
                    std::string_view msg) {
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&](const LogEntry& e) {
    return e.level == level && e.msg == msg;
  }));
}

std::unique_ptr<Process> Process::Spawn(const std::vector<std::string>& args, const Env& env,
                                        const std::string& work_dir) {
  return SpawnProgram(BinaryPath(), args, env, work_dir);
}

std::unique_ptr<Process> Process::SpawnProgram(const std::string& program,
                                               const std::vector<std::string>& args, const Env& env,
                                               const std::string& work_dir,
                                               const std::string& stdin_path) {
  auto process = std::unique_ptr<Process>(new Process());
  // Output goes to files and not to pipes, so the child cannot block on a full pipe and its text
  // can still be read after it has ended. The directory belongs to the Process object.
  process->out_dir_ = std::make_unique<TempDir>();
  std::string out = process->out_dir_->File("stdout");
  std::string err = process->out_dir_->File("stderr");

  // Owns the bytes of all arguments and variables. Pointers into it are taken only after the last
  // push_back, since growing the vector may move the strings.
  std::vector<std::string> storage;
  storage.push_back(program);
  for (const auto& a : args) storage.push_back(a);
  size_t argc = storage.size();
  // The child sees this environment and not the test program's own, apart from the PATH default
  // and the sanitizer options. Values given by the caller win over both.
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
  // The first argc strings are the arguments and the rest the variables. Both pointer lists must
  // end in a null pointer, added just below.
  for (size_t i = 0; i < storage.size(); ++i) {
    (i < argc ? argv : envp).push_back(storage[i].data());
  }
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order they are added. All opens come before the change of directory, so
  // a relative stdin_path is resolved from the test program's directory.
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
  // The child starts with default signal dispositions and an empty mask, whatever gtest set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec. Without this reset, a runner that ignores SIGINT
  // would pass that on to the child.
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The mask and the defaults set above take effect only with these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(rc);
    return nullptr;
  }
  process->pid_ = pid;
  return process;
}

// A child that still runs is killed and waited for, so that no process or zombie outlives the
// test.
Process::~Process() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
}

// Collects the exit status once and keeps it. After a successful wait the pid is free for reuse,
// so later calls must answer from status_. When not blocking, false means the child has not ended
// yet.
bool Process::Reap(bool block) {
  if (status_) return true;
  int wstatus = 0;
  pid_t r = ::waitpid(pid_, &wstatus, block ? 0 : WNOHANG);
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

// Not a pure query: when the child has just ended, this also collects its status.
bool Process::Running() { return pid_ > 0 && !Reap(false); }

bool Process::CatchesInterrupt() const {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid_) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    // The kernel shows caught signals as a hex mask with bit n - 1 for signal n. SIGINT is 2, so
    // for 4002 the shift by one gives 2001, whose lowest bit is set.
    unsigned long long mask = std::stoull(Trim(line.substr(7)), nullptr, 16);
    return (mask >> (SIGINT - 1)) & 1U;
  }
  return false;
}

bool Process::Interrupt() {
  // An interrupt sent before the handler is installed would kill the child by default action, and
  // no orderly exit status would follow. If the wait runs out while the child still lives, the
  // signal is sent all the same.
  WaitUntil([this] { return !Running() || CatchesInterrupt(); });
  return Running() && ::kill(pid_, SIGINT) == 0;
}

// On timeout the child is killed and nullopt is returned, once. The kill is recorded, so a later
// call returns that status instead.
std::optional<ExitStatus> Process::WaitExit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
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
    // The child may have written the entry after the look above and then ended, so the output is
    // read once more before giving up.
    if (!Running() || Clock::now() >= deadline) {
      return CountEntries(LogEntries(), level, msg) > 0;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

bool Process::WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // The ports are looked at before the deadline, so a zero timeout means a single look. A child
  // that has ended gives false.
  while (Running()) {
    // The child's own socket: a connect() alone may reach another test's server that took the
    // port first.
    const std::vector<int> ports = ListeningPorts();
    if (std::find(ports.begin(), ports.end(), port) != ports.end()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

std::vector<int> Process::ListeningPorts() const {
  // Socket inodes held by the child, then the listening rows of the TCP tables with them.
  std::vector<std::string> inodes;
  std::string fd_dir = "/proc/" + std::to_string(pid_) + "/fd";
  // Once the child is gone its directory cannot be opened, and the list of ports stays empty.
  if (DIR* dir = ::opendir(fd_dir.c_str())) {
    while (dirent* ent = ::readdir(dir)) {
      std::string link = fd_dir + "/" + ent->d_name;
      char target[256] = {};
      ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
      if (n <= 0) continue;
      std::string t(target, static_cast<size_t>(n));
      // The link reads like socket:[12345]. Eight characters come before the number and one after
      // it, so of 14 characters 14 - 9 = 5 are kept.
      if (t.rfind("socket:[", 0) == 0) inodes.push_back(t.substr(8, t.size() - 9));
    }
    ::closedir(dir);
  }
  std::vector<int> ports;
  // A socket that listens on IPv6 and IPv4 together appears in the second table alone, so both are
  // read.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(ReadFile(table));
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      // Queue sizes and timer values are joined by colons and read as one word each, which makes
      // the inode the tenth word of the row.
      row >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (state != "0A") continue;  // LISTEN
      if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) continue;
      // Address and port are hexadecimal. From 0100007F:1F90 the part after the colon is 1F90,
      // port 8080.
      size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      ports.push_back(static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16)));
    }
  }
  return ports;
}

// The first header of that name wins; GetAll is for names that may repeat, such as Set-Cookie.
std::optional<std::string> Reply::Get(std::string_view name) const {
  for (const auto& h : headers) {
    if (IEquals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::vector<std::string> Reply::GetAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& h : headers) {
    if (IEquals(h.name, name)) values.push_back(h.value);
  }
  return values;
}

std::string Request(std::string_view method, std::string_view target,
                    const std::vector<Header>& headers, std::optional<std::string> body) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  for (const auto& h : headers) out.append(h.name).append(": ").append(h.value).append("\r\n");
  // A given body, even an empty one, gets a Content-Length, and a POST without a body announces 0.
  // Names and values are written as passed in, so a test can send unusual ones.
  if (body || method == "POST") {
    out.append("Content-Length: ").append(std::to_string(body ? body->size() : 0)).append("\r\n");
  }
  out.append("\r\n");
  if (body) out.append(*body);
  return out;
}

std::unique_ptr<Connection> Connection::Open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ADD_FAILURE() << "socket: " << std::strerror(errno);
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The socket still blocks here, so the outcome of connect is known at once. It is made
  // non-blocking afterwards, so that Send and Fill wait in poll() and can keep their deadlines.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ADD_FAILURE() << "connect to port " << port << ": " << std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto conn = std::unique_ptr<Connection>(new Connection());
  conn->fd_ = fd;
  return conn;
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

bool Connection::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    // send may take just part of the bytes, and the loop continues with the rest. MSG_NOSIGNAL
    // turns a closed peer into an error; otherwise SIGPIPE would end the test program.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
  }
  return true;
}

// Appends what has arrived to buffer_ and returns 1, or returns 0 when the stream has ended and -1
// on a timeout or another error. It receives before it polls, so data already there is taken even
// after the deadline.
int Connection::Fill(Clock::time_point deadline) {
  if (closed_) return 0;
  while (true) {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return 1;
    }
    // A reset counts as an end like an orderly close. closed_ makes later calls return 0 without
    // touching the socket.
    if (n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE))) {
      closed_ = true;
      return 0;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, RemainingMs(deadline));
    if (ready <= 0) return -1;
  }
}

// Takes one reply off the front of buffer_ and leaves the bytes behind it for the next call, so
// several replies can be read from one connection. A single deadline covers head and body.
std::optional<Reply> Connection::Read(bool head_request, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  size_t head_end;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (Fill(deadline) <= 0) return std::nullopt;
  }
  std::string head = buffer_.substr(0, head_end);
  buffer_.erase(0, head_end + 4);

  Reply reply;
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  size_t sp1 = status_line.find(' ');
  if (sp1 == std::string::npos) return std::nullopt;
  reply.version = status_line.substr(0, sp1);
  size_t sp2 = status_line.find(' ', sp1 + 1);
  // In "HTTP/1.1 200 OK" the spaces are at 8 and 12, so 12 - 8 - 1 = 3 characters are taken.
  // Without a reason phrase the code runs to the end of the line.
  std::string code = status_line.substr(sp1 + 1, sp2 == std::string::npos ? sp2 : sp2 - sp1 - 1);
  // Three digits are ensured before stoi, which would throw on other text.
  if (code.size() != 3 || !std::all_of(code.begin(), code.end(), ::isdigit)) return std::nullopt;
  reply.status = std::stoi(code);
  if (sp2 != std::string::npos) reply.reason = status_line.substr(sp2 + 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    // The last header has no line break left, since the head was cut before the blank line.
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    reply.headers.push_back({line.substr(0, colon), Trim(line.substr(colon + 1))});
    pos = next + 2;
  }

  // Must be decided before Content-Length is read: a reply to HEAD or a 304 may announce a length
  // that is not sent, and waiting for it would run into the timeout. An interim 1xx reply is
  // returned by itself, the final one by the next call.
  bool no_body = head_request || reply.status == 204 || reply.status == 304 ||
                 (reply.status >= 100 && reply.status < 200);
  if (no_body) return reply;
  auto te = reply.Get("Transfer-Encoding");
  if (te && IEquals(*te, "chunked")) {
    while (true) {
      size_t crlf;
      while ((crlf = buffer_.find("\r\n")) == std::string::npos) {
        if (Fill(deadline) <= 0) return std::nullopt;
      }
      // The size line is hexadecimal: "1a" means 26 bytes, and the loop below waits for 28 because
      // a line break follows the data. Parsing stops at a semicolon, so chunk extensions are
      // passed over.
      size_t size = std::stoul(buffer_.substr(0, crlf), nullptr, 16);
      buffer_.erase(0, crlf + 2);
      while (buffer_.size() < size + 2) {
        if (Fill(deadline) <= 0) return std::nullopt;
      }
      reply.body.append(buffer_, 0, size);
      buffer_.erase(0, size + 2);
      if (size == 0) return reply;
    }
  }
  if (auto cl = reply.Get("Content-Length")) {
    size_t length = std::stoul(*cl);
    while (buffer_.size() < length) {
      if (Fill(deadline) <= 0) return std::nullopt;
    }
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return reply;
  }
  // Neither length nor chunking: the body runs to the end of the stream.
  while (true) {
    int r = Fill(deadline);
    if (r == 0) break;
    if (r < 0) return std::nullopt;
  }
  reply.body = std::move(buffer_);
  // A moved-from string has unspecified contents, so it is emptied explicitly.
  buffer_.clear();
  return reply;
}

// Waits for the peer to end the stream. Bytes that arrive first are kept in buffer_ and do not
// extend the deadline.
bool Connection::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    int r = Fill(deadline);
    if (r == 0) return true;
    if (r < 0) return false;
  }
}

// Uses a new connection for each call and closes it on return. A failed send or an incomplete
// reply gives nullopt without a message of its own.
std::optional<Reply> Exchange(int port, std::string_view request, bool head_request) {
  auto conn = Connection::Open(port);
  if (!conn || !conn->Send(request)) return std::nullopt;
  return conn->Read(head_request);
}

std::unique_ptr<Database> Database::Open(const std::string& path, bool writable) {
  sqlite3* handle = nullptr;
  // Neither mode includes the create flag, so a missing file is an error and not a new empty
  // database.
  int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "open " << path << ": " << (handle ? sqlite3_errmsg(handle) : "no memory");
    // SQLite usually provides a handle even when opening fails, for its error message, and it must
    // be closed. Closing a null handle does nothing.
    sqlite3_close(handle);
    return nullptr;
  }
  // Waits up to five seconds for a lock held by another connection, such as a running server's,
  // before reporting it as busy.
  sqlite3_busy_timeout(handle, 5000);
  auto db = std::unique_ptr<Database>(new Database());
  db->db_ = handle;
  return db;
}

Database::~Database() { sqlite3_close(db_); }

std::optional<std::vector<Database::Row>> Database::Query(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  // Compiles the first statement of the text and no more; several statements need Exec.
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    return std::nullopt;
  }
  std::vector<Row> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Row row;
    int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i) {
      // The type is asked for before the conversion to text, after which SQLite leaves it
      // undefined.
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        // Asked for after the text, so it is the length of the converted value. Using it keeps
        // zero bytes inside the value.
        int len = sqlite3_column_bytes(stmt, i);
        row.emplace_back(
            std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(len)));
      }
    }
    rows.push_back(std::move(row));
  }
  bool ok = rc == SQLITE_DONE;
  // Read before the statement is finalized, while the message still belongs to the failed step.
  if (!ok) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
  if (!ok) return std::nullopt;
  return rows;
}

// Runs all statements in the text up to the first that fails. Those before it stay in effect
// unless the text opens a transaction.
bool Database::Exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (err ? err : "");
    sqlite3_free(err);
    return false;
  }
  return true;
}

// Writes no padding. For "M", 77, the top six bits give 19, T; the two left over are filled up
// with zeros to 16, Q, so the result is "TQ". Older bits drop out of acc at the top and are masked
// away.
std::string Base64UrlEncode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : bytes) {
    acc = (acc << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3f]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3f]);
  return out;
}

// Padding and the plus and slash of ordinary Base64 are rejected. Fewer than eight bits left at
// the end are dropped: "TQ" gives twelve bits, of which eight form "M" and four are ignored.
std::optional<std::string> Base64UrlDecode(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    uint32_t v;
    if (c >= 'A' && c <= 'Z') {
      v = static_cast<uint32_t>(c - 'A');
    } else if (c >= 'a' && c <= 'z') {
      v = static_cast<uint32_t>(c - 'a' + 26);
    } else if (c >= '0' && c <= '9') {
      v = static_cast<uint32_t>(c - '0' + 52);
    } else if (c == '-') {
      v = 62;
    } else if (c == '_') {
      v = 63;
    } else {
      return std::nullopt;
    }
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// Returns the 32 raw bytes of the code, not hex text, and an empty string on failure.
std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac,
           &len) == nullptr) {
    ADD_FAILURE() << "HMAC failed";
    return {};
  }
  return std::string(reinterpret_cast<const char*>(mac), len);
}

// Reads the wall clock, for comparison with Unix times; the waits in this code use the steady
// clock, which cannot be set back.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Env ServerTest::BaseEnv() const {
  return Env{{"JWT_SECRET", kSecret},
             {"CONFIG_PATH", dir_.path()},
             {"LISTEN_PORT", std::to_string(port_)},
             {"ADMIN_PASSWORD", kAdminPassword}};
}

// The environment is taken by value because a retry rewrites it. The port is passed by pointer
// because the caller must learn which one was finally used.
std::unique_ptr<Process> StartServer(Env env, const std::string& work_dir, int* port,
                                     const std::function<void(Process&)>& starting) {
  for (int attempt = 0;; ++attempt) {
    auto process = Process::Spawn({"serve"}, env, work_dir);
    if (!process) return nullptr;
    // Called for each attempt, before the server is known to listen, so it may run several times
    // with different processes.
    if (starting) starting(*process);
    auto listens = [&] { return process->WaitForPort(*port, std::chrono::milliseconds(0)); };
    // Ends on whichever comes first: the child listens, has ended, or complains about its port.
    // The result does not tell which, so the conditions are tested again below.
    WaitUntil([&] { return listens() || !process->Running() || PortWasTaken(*process); });
    if (listens()) return process;
    // A port picked free can be taken by another test before this server binds it: the server
    // then says so and waits for its interrupt, and the start is tried again on another port.
    if (attempt + 1 < kPortAttempts && process->Running() && PortWasTaken(*process)) {
      process->Interrupt();
      process->WaitExit();
      const std::string previous = std::to_string(*port);
      *port = FreePort();
      // Replaces each variable whose whole value is the old port number. A port inside a longer
      // value, such as an address, is left alone.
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

// For runs that end without a signal. The process is returned whatever its exit status, which the
// caller has to check.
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
  // A server that ended early is reported as a failure, but its exit status is still returned for
  // the caller's own check.
  if (!process.Interrupt()) ADD_FAILURE() << "the server had already ended";
  return process.WaitExit();
}

}  // namespace pixvale::e2e
