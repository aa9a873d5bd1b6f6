/*
 * Works out a byte limit, either from the configured text or, when that is empty, from the memory
 * available. The default takes the machine's physical memory, lowers it to the control group's
 * limit if one can be read, and divides by four. Nothing is cached: each call with an empty
 * setting reads the system again.
 */
#include "internal/config/head_memory.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <string>

namespace pixvale::config {
namespace {

// The memory.max of this process's cgroup v2 group ("0::/path" in /proc/self/cgroup), when
// one is set.
std::optional<std::size_t> ControlGroupLimit() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    // Other lines belong to cgroup v1 hierarchies. Dropping three characters keeps the path's
    // leading slash, so "0::/app" leads to /sys/fs/cgroup/app/memory.max.
    if (!line.starts_with("0::")) continue;
    std::ifstream max("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
    std::string text;
    // "max" is the kernel's word for no limit; a file that cannot be read counts the same.
    if (!(max >> text) || text == "max") return std::nullopt;
    std::size_t bytes = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

std::size_t DefaultLimit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 when it cannot tell; 1 GiB is then assumed, for a default of 256 MiB.
  std::size_t memory = pages > 0 && page_size > 0
                           ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size)
                           : std::size_t{1} << 30;
  if (std::optional<std::size_t> group = ControlGroupLimit()) memory = std::min(memory, *group);
  // The floor of 1 keeps the result above zero even for a group limit under 4 bytes.
  return std::max<std::size_t>(memory / 4, 1);
}

}  // namespace

std::optional<std::size_t> ParseByteSize(std::string_view text) {
  std::size_t shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
        shift = 10;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      default:
        break;
    }
  }
  if (shift != 0) text.remove_suffix(1);
  // Also catches a lone suffix: "M" is empty once its letter is removed.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::size_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || number == 0) return std::nullopt;
  // Checked before shifting, so no high bits are lost: with G and a 64-bit size_t the largest
  // number is 2^34 - 1, and 17179869184G is refused.
  if (number > (std::numeric_limits<std::size_t>::max() >> shift)) return std::nullopt;
  return number << shift;
}

result::Result<std::size_t> HeadMemoryLimit(const Config& config) {
  if (config.HeadMemoryLimit.empty()) return DefaultLimit();
  if (std::optional<std::size_t> bytes = ParseByteSize(config.HeadMemoryLimit)) return *bytes;
  return result::Error{result::Errc::kInvalidArgument,
                       "HEAD_MEMORY_LIMIT must be a number of bytes, or a number with K, M or G"};
}

}  // namespace pixvale::config
