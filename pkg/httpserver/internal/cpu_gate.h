#pragma once

// Which CPU-heavy jobs (a password hash) may start now: only as many as the cores that other
// work (the I/O loops, other processes) leaves to them, and always enough for a floor of them
// to be busy. A job that waits rather than computes (a directory's answer) counts by the CPU
// it uses, so it never holds the others back. A hash running
// beside a busy I/O loop on its core costs that loop whole scheduler ticks (4 ms at 250 Hz)
// whenever the loop has run ahead of its fair share, however low the hash's priority; a hash
// started only on an idle core never does. The floor keeps logins going on a host that other work
// keeps busy.

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace pixvale::httpserver {

// Busy and idle time of a set of CPUs, in the kernel's ticks, summed.
struct CpuTimes {
  std::uint64_t idle = 0;
  std::uint64_t total = 0;
  std::size_t cpus = 0;
};

// The times of /proc/stat's lines of the CPUs in `cpus` (by number); nullopt when none is found.
std::optional<CpuTimes> ParseCpuTimes(std::string_view proc_stat, const std::vector<int>& cpus);

class CpuGate {
 public:
  using Clock = std::chrono::steady_clock;
  // The CPU times now; by default those of /proc/stat for the process's CPU affinity.
  using Reader = std::function<std::optional<CpuTimes>()>;
  // The CPU time the jobs' threads have used so far; by default that of the added threads.
  using JobsReader = std::function<std::chrono::nanoseconds()>;
  // How many running jobs wait (asleep, not computing) now; by default the added threads that
  // are in a job, asleep, and used less than a quarter of a core since the last look.
  using WaitingReader = std::function<std::size_t()>;

  explicit CpuGate(std::size_t floor, Reader read = {}, JobsReader jobs = {},
                   WaitingReader waiting = {}, std::function<Clock::time_point()> clock = {});

  // A thread that runs the jobs, the calling one; its CPU time is the jobs' own.
  void AddThread();
  // Whether one more job may start now; if so it counts as running until Done. Looks at the
  // CPUs at most every kInterval; until a first interval has passed, or when the CPUs cannot be
  // read, every job may start. May wait (it reads a file): not for an I/O thread.
  bool TryStart();
  void Done();

  static constexpr std::chrono::milliseconds kInterval{50};
  // Cores kept free of jobs beyond what the others used in the last interval: a share of that,
  // and a quarter of a core.
  static constexpr double kRoomShare = 0.12;
  static constexpr double kRoomBase = 0.25;

 private:
  Clock::time_point Now() const { return clock_ ? clock_() : Clock::now(); }

  struct JobThread {
    clockid_t clock;
    pid_t tid;
    bool in_job = false;
    std::chrono::nanoseconds used{0};  // at the last look for waiting jobs
  };
  std::chrono::nanoseconds ThreadsTime() const;
  std::size_t ThreadsAsleepInAJob();
  bool Started();
  // The calling thread's entry in threads_, when it was added; under mu_.
  JobThread* CallingThread();

  const std::size_t floor_;
  Reader read_;
  JobsReader jobs_;
  WaitingReader waiting_;
  std::function<Clock::time_point()> clock_;
  std::mutex mu_;
  std::vector<JobThread> threads_;
  std::size_t running_ = 0;
  std::optional<CpuTimes> last_;
  std::chrono::nanoseconds last_jobs_{0};
  Clock::time_point last_at_{};
  Clock::time_point last_waiting_at_{};
  // Jobs that may run at once, from the last interval; none known yet.
  std::optional<std::size_t> allowed_;
};

}  // namespace pixvale::httpserver
