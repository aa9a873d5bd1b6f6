#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pixvale::log {

// Writes `text` to standard output as it is (no time stamp, no level) with one write under a
// lock of its own, so concurrent texts never interleave. Write failures are ignored: there is
// nowhere left to report them. Thread-safe.
void DirectStdout(std::string_view text);

// While one exists, DirectStdout records its texts here instead of writing them. The newest
// live DirectCaptureForTest receives them. Thread-safe; for tests.
class DirectCaptureForTest {
 public:
  DirectCaptureForTest();
  ~DirectCaptureForTest();
  DirectCaptureForTest(const DirectCaptureForTest&) = delete;
  DirectCaptureForTest& operator=(const DirectCaptureForTest&) = delete;

  // The recorded texts, oldest first.
  std::vector<std::string> Texts() const;

 private:
  friend void DirectStdout(std::string_view text);

  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace pixvale::log
