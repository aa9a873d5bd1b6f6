#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace pixvale::log {

// Test helper: points `fd` at a fresh temporary file until destroyed.
class FdRedirect {
 public:
  explicit FdRedirect(int fd) : fd_(fd) {
    path_ = ::testing::TempDir() + "pixvale_log_XXXXXX";
    int file = ::mkstemp(path_.data());
    EXPECT_GE(file, 0);
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    EXPECT_GE(saved_, 0);
    EXPECT_GE(::dup2(file, fd_), 0);
    ::close(file);
  }
  ~FdRedirect() {
    Restore();
    ::unlink(path_.c_str());
  }
  FdRedirect(const FdRedirect&) = delete;
  FdRedirect& operator=(const FdRedirect&) = delete;

  // Points the descriptor back where it was and returns what was written meanwhile.
  std::string Finish() {
    Restore();
    return Contents();
  }

  std::string Contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }

  int fd_;
  int saved_ = -1;
  std::string path_;
};

}  // namespace pixvale::log
