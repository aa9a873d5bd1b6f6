/*
 * Hands each text either to the newest live capture or to standard output, deciding under one
 * process-wide lock that captures also take to register and leave.
 */
#include "pkg/log/direct.h"

#include <unistd.h>

#include "pkg/log/capture_stack.h"
#include "pkg/textio/fd_write.h"

namespace pixvale::log {

namespace {

struct DirectWriter {
  std::mutex mutex;
  detail::CaptureStack<DirectCaptureForTest> captures;

  static DirectWriter& Instance() {
    // Not deleted, so the lock still exists for calls made during static destruction.
    static DirectWriter* writer = new DirectWriter;
    return *writer;
  }
};

}  // namespace

void DirectStdout(std::string_view text) {
  DirectWriter& writer = DirectWriter::Instance();
  std::lock_guard lock(writer.mutex);
  if (DirectCaptureForTest* capture = writer.captures.Newest(); capture != nullptr) {
    // Texts() takes only the capture's lock, so the writer's alone would not keep readers out.
    std::lock_guard capture_lock(capture->mutex_);
    capture->texts_.emplace_back(text);
    return;
  }
  (void)textio::WriteAll(STDOUT_FILENO, text);
}

DirectCaptureForTest::DirectCaptureForTest() {
  DirectWriter& writer = DirectWriter::Instance();
  std::lock_guard lock(writer.mutex);
  writer.captures.Push(this);
}

DirectCaptureForTest::~DirectCaptureForTest() {
  DirectWriter& writer = DirectWriter::Instance();
  // Waits for a DirectStdout in progress, so none is still recording into this object after its
  // removal.
  std::lock_guard lock(writer.mutex);
  writer.captures.Remove(this);
}

std::vector<std::string> DirectCaptureForTest::Texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

}  // namespace pixvale::log
