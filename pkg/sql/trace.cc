/*
 * Formats statement failures, slow statements and notes as coloured entries and writes them to one
 * process-wide descriptor. Failures and notes first go to the registered observer, then to the
 * trace; slow statements go to the trace alone. The descriptor and the observer are atomics that
 * may be swapped while other threads trace, and a mutex keeps entries whole.
 */
#include "pkg/sql/trace.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "pkg/textio/fd_write.h"
#include "pkg/textio/local_stamp.h"

#ifndef PIXVALE_SOURCE_ROOT
#define PIXVALE_SOURCE_ROOT ""
#endif

namespace pixvale::sql {
namespace {

std::atomic<ErrorObserver> error_observer{nullptr};

void TellError(std::string_view error) {
  // Loaded once into a local, so the null test and the call use the same pointer even if another
  // thread replaces the observer in between.
  if (const ErrorObserver observer = error_observer.load(std::memory_order_relaxed)) {
    observer(error);
  }
}

std::atomic<int> trace_fd{STDOUT_FILENO};

std::mutex& TraceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string Location(const std::source_location& where) {
  std::string_view file = where.file_name();
  constexpr std::string_view kRoot = PIXVALE_SOURCE_ROOT;
  if (!kRoot.empty() && file.substr(0, kRoot.size()) == kRoot) file.remove_prefix(kRoot.size());
  return std::string(file) + ":" + std::to_string(where.line());
}

// One whole entry with one write; a short write continues where it stopped. A failed write
// loses the entry: the trace has nowhere else to go.
void WriteTrace(const std::string& body) {
  std::string entry = "\r\n" + textio::LocalStamp() + " " + body + "\n";
  // Held over the whole write, so the rest of a short write cannot land inside another thread's
  // entry. The stamp is taken before the lock, so neighbouring entries may be slightly out of time
  // order.
  std::lock_guard<std::mutex> lock(TraceMutex());
  (void)textio::WriteAll(trace_fd.load(), entry);
}

std::string Millis(double ms) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "[%.3fms] ", ms);
  return buf;
}

// Zero rows gives "[rows:0]", while kNoCount gives "[rows:-]", which keeps "matched nothing" apart
// from "never ran".
std::string Rows(std::int64_t rows) {
  return "[rows:" + (rows == kNoCount ? std::string("-") : std::to_string(rows)) + "]";
}

}  // namespace

void TraceError(const std::source_location& where, std::string_view error, double ms,
                std::int64_t rows, std::string_view sql) {
  // Told before the write and outside the trace lock, so a slow or failed write does not keep the
  // error from the observer.
  TellError(error);
  std::string body = "\x1b[31;1m" + Location(where) + " \x1b[35;1m" + std::string(error) +
                     "\n\x1b[0m\x1b[33m" + Millis(ms) + "\x1b[34;1m" + Rows(rows) + "\x1b[0m " +
                     std::string(sql);
  WriteTrace(body);
}

void TraceSlow(const std::source_location& where, double ms, std::int64_t rows,
               std::string_view sql) {
  std::string body = "\x1b[32m" + Location(where) +
                     " \x1b[33mSLOW SQL >= " + std::to_string(kSlowThresholdMs) +
                     "ms\n\x1b[0m\x1b[31;1m" + Millis(ms) + "\x1b[33m" + Rows(rows) + "\x1b[35m " +
                     std::string(sql) + "\x1b[0m";
  WriteTrace(body);
}

void TraceNote(std::string_view note, std::source_location where) {
  TellError(note);
  WriteTrace("\x1b[35m" + Location(where) + "\n\x1b[0m\x1b[31m[error] \x1b[0m" + std::string(note));
}

int SetTraceFdForTest(int fd) { return trace_fd.exchange(fd); }

void TraceToStandardError() { trace_fd.store(STDERR_FILENO); }

void SetErrorObserver(ErrorObserver observer) { error_observer.store(observer); }

}  // namespace pixvale::sql
