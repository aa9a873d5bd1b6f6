#include "pkg/log/direct.h"

#include <unistd.h>

#include "pkg/textio/fd_write.h"

namespace pixvale::log {

namespace {

struct DirectWriter {
  std::mutex mutex;
  DirectCapture* capture = nullptr;

  static DirectWriter& Instance() {
    static DirectWriter* writer = new DirectWriter;
    return *writer;
  }
};

}  // namespace

void DirectStdout(std::string_view text) {
  DirectWriter& writer = DirectWriter::Instance();
  std::lock_guard lock(writer.mutex);
  if (writer.capture != nullptr) {
    std::lock_guard capture_lock(writer.capture->mutex_);
    writer.capture->texts_.emplace_back(text);
    return;
  }
  (void)textio::WriteAll(STDOUT_FILENO, text);
}

DirectCapture::DirectCapture() {
  DirectWriter& writer = DirectWriter::Instance();
  std::lock_guard lock(writer.mutex);
  previous_ = writer.capture;
  writer.capture = this;
}

DirectCapture::~DirectCapture() {
  DirectWriter& writer = DirectWriter::Instance();
  std::lock_guard lock(writer.mutex);
  for (DirectCapture** link = &writer.capture; *link != nullptr; link = &(*link)->previous_) {
    if (*link == this) {
      *link = previous_;
      break;
    }
  }
}

std::vector<std::string> DirectCapture::Texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

}  // namespace pixvale::log
