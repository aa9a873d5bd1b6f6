/*
 * Formats the current second in local time, using localtime_r so that threads share no static
 * result buffer.
 */
#include "pkg/textio/local_stamp.h"

#include <ctime>

namespace pixvale::textio {

std::string LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char buffer[32] = "";
  if (::localtime_r(&now, &local) == nullptr) return "";
  if (std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &local) == 0) return "";
  return buffer;
}

}  // namespace pixvale::textio
