#include "pkg/httpserver/internal/thread_scheduling.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace pixvale::httpserver {
namespace {

// The kernel's struct sched_attr, first version (48 bytes); glibc 2.36 has no declaration, and
// <linux/sched/types.h> clashes with <sched.h>.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;  // for the fair policies: the time slice in ns
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
};

constexpr std::uint64_t kIoSliceNs = 100'000;
constexpr std::uint64_t kResetOnFork = 0x01;  // SCHED_FLAG_RESET_ON_FORK

}  // namespace

void ScheduleIoThread() {
  SchedAttr attr{};
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return;
  if (attr.sched_policy != SCHED_OTHER) return;
  attr.size = sizeof attr;
  // A thread started from a loop (a worker started on demand) begins with the default slice.
  attr.sched_flags = kResetOnFork;
  attr.sched_runtime = kIoSliceNs;
  // Failing leaves the default slice, which is harmless.
  static_cast<void>(::syscall(SYS_sched_setattr, 0, &attr, 0));
}

}  // namespace pixvale::httpserver
