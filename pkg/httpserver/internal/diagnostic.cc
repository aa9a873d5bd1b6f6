#include "pkg/httpserver/internal/diagnostic.h"

#include <unistd.h>

#include <exception>
#include <string>

#include "pkg/textio/fd_write.h"
#include "pkg/textio/local_stamp.h"

namespace pixvale::httpserver {

void Diagnostic(std::string_view text) {
  std::string line = textio::LocalStamp();
  if (!line.empty()) line += ' ';
  line += "http: ";
  line += text;
  line += '\n';
  // Standard error is all there is to report on; a failed write is dropped.
  (void)textio::WriteAll(STDERR_FILENO, line);
}

std::string DescribeException(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace pixvale::httpserver
