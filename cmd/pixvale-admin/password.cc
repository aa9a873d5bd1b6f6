#include "cmd/pixvale-admin/password.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "pkg/bcrypt/bcrypt.h"
#include "pkg/textio/fd_write.h"

namespace pixvale::admin {
namespace {

// Longer lines are refused rather than cut; bcrypt takes 72 bytes at most anyway.
constexpr std::size_t kMaxLine = 4096;

result::Error Invalid(std::string message) {
  return result::Error{result::Errc::kInvalidArgument, std::move(message)};
}

// One line of `fd` without its line feed, or its CR LF; the end of input also ends it.
result::Result<std::string> ReadLine(int fd) {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return result::Error{result::Errc::kInternal,
                           std::string("reading the password: ") + std::strerror(errno)};
    }
    if (got == 0 || c == '\n') {
      // A line written on Windows, or pasted from it, ends in CR LF: the CR is no part of it.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (line.size() == kMaxLine) return Invalid("the password line is too long");
    line += c;
  }
}

termios saved_terminal{};

// An interrupt at the prompt must not leave the terminal without echo.
void RestoreAndReraise(int signal_number) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

result::Result<std::string> Prompt(std::string_view prompt) {
  if (::tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
    return result::Error{result::Errc::kInternal,
                         std::string("reading the terminal: ") + std::strerror(errno)};
  }
  termios quiet = saved_terminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  struct sigaction restore{};
  restore.sa_handler = RestoreAndReraise;
  sigemptyset(&restore.sa_mask);
  struct sigaction previous_int{};
  struct sigaction previous_term{};
  ::sigaction(SIGINT, &restore, &previous_int);
  ::sigaction(SIGTERM, &restore, &previous_term);
  (void)textio::WriteAll(STDERR_FILENO, prompt);  // a lost prompt still reads the line
  result::Result<std::string> line =
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0
          ? ReadLine(STDIN_FILENO)
          : result::Result<std::string>(result::Error{
                result::Errc::kInternal, std::string("turning echo off: ") + std::strerror(errno)});
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  ::sigaction(SIGINT, &previous_int, nullptr);
  ::sigaction(SIGTERM, &previous_term, nullptr);
  return line;
}

result::Result<std::string> ReadFromTerminal() {
  result::Result<std::string> first = Prompt("New password: ");
  if (!first) return first.error();
  result::Result<std::string> second = Prompt("Retype new password: ");
  if (!second) return second.error();
  if (*first != *second) return Invalid("the passwords do not match");
  return first;
}

}  // namespace

result::Result<std::string> ReadNewPassword() {
  result::Result<std::string> password =
      ::isatty(STDIN_FILENO) == 1 ? ReadFromTerminal() : ReadLine(STDIN_FILENO);
  if (!password) return password.error();
  if (password->empty()) return Invalid("the password is empty");
  if (result::Status allowed = bcrypt::CheckPassword(*password); !allowed) {
    return allowed.error();
  }
  return password;
}

}  // namespace pixvale::admin
