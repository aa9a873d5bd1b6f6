#pragma once

// The statement trace of pkg/sql written to a file of the test's own while this lives, and read
// back from it.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "pkg/sql/trace.h"

namespace pixvale::tests {

class TraceCapture {
 public:
  // Creates (or empties) `path` and sends the trace there.
  explicit TraceCapture(std::string path)
      : path_(std::move(path)), fd_(::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600)) {
    if (fd_ >= 0) previous_fd_ = sql::SetTraceFdForTest(fd_);
  }
  // The trace goes where it went before.
  ~TraceCapture() {
    if (fd_ < 0) return;
    sql::SetTraceFdForTest(previous_fd_);
    ::close(fd_);
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  bool ok() const { return fd_ >= 0; }

  // What was traced so far.
  std::string Text() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
  int fd_;
  int previous_fd_ = -1;
};

}  // namespace pixvale::tests
