#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "pkg/log/log.h"

namespace pixvale::log {

namespace detail {
struct Logger;
}

// While one exists, entries that pass the threshold are recorded here instead of being
// formatted and written to standard error. The newest live CaptureForTest receives them; destroying
// it gives them back to the one before. Thread-safe; for tests that assert log lines.
class CaptureForTest {
 public:
  CaptureForTest();
  ~CaptureForTest();
  CaptureForTest(const CaptureForTest&) = delete;
  CaptureForTest& operator=(const CaptureForTest&) = delete;

  // The recorded entries, oldest first.
  std::vector<Entry> Entries() const;
  // The messages of the recorded entries of `level`, oldest first.
  std::vector<std::string> Messages(Level level) const;

 private:
  friend struct detail::Logger;
  void Record(const Entry& entry);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace pixvale::log
