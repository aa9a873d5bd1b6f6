#include "pkg/httpserver/internal/cpu_gate.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace pixvale::httpserver {
namespace {

std::vector<int> AffinityCpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(static_cast<std::size_t>(cpu), &set)) cpus.push_back(cpu);
  }
  return cpus;
}

std::optional<CpuTimes> ReadProcStat(const std::vector<int>& cpus) {
  std::ifstream in("/proc/stat");
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return ParseCpuTimes(text.str(), cpus);
}

// The next whitespace-separated field of `line`, advancing it.
std::string_view NextField(std::string_view& line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const std::size_t end = std::min(line.find(' '), line.size());
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

}  // namespace

std::optional<CpuTimes> ParseCpuTimes(std::string_view proc_stat, const std::vector<int>& cpus) {
  CpuTimes times;
  bool found = false;
  while (!proc_stat.empty()) {
    const std::size_t end = std::min(proc_stat.find('\n'), proc_stat.size());
    std::string_view line = proc_stat.substr(0, end);
    proc_stat.remove_prefix(std::min(end + 1, proc_stat.size()));
    const std::string_view name = NextField(line);
    if (name.size() <= 3 || name.substr(0, 3) != "cpu") continue;
    int cpu = -1;
    const std::string_view number = name.substr(3);
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), cpu);
    if (ec != std::errc() || ptr != number.data() + number.size()) continue;
    if (std::find(cpus.begin(), cpus.end(), cpu) == cpus.end()) continue;
    // user nice system idle iowait irq softirq steal: idle and iowait are time nobody wanted.
    CpuTimes line_times;
    for (int field = 0; field < 8; ++field) {
      const std::string_view text = NextField(line);
      std::uint64_t value = 0;
      const auto [vptr, vec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (vec != std::errc() || vptr != text.data() + text.size() || text.empty()) break;
      line_times.total += value;
      if (field == 3 || field == 4) line_times.idle += value;
    }
    times.idle += line_times.idle;
    times.total += line_times.total;
    ++times.cpus;
    found = true;
  }
  if (!found) return std::nullopt;
  return times;
}

CpuGate::CpuGate(std::size_t floor, Reader read, JobsReader jobs,
                 std::function<Clock::time_point()> clock)
    : floor_(std::max<std::size_t>(1, floor)),
      read_(std::move(read)),
      jobs_(std::move(jobs)),
      clock_(std::move(clock)) {
  if (!read_) read_ = [cpus = AffinityCpus()] { return ReadProcStat(cpus); };
  if (!jobs_) jobs_ = [this] { return ThreadsTime(); };
}

void CpuGate::AddThread() {
  clockid_t id;
  if (::pthread_getcpuclockid(::pthread_self(), &id) != 0) return;
  const std::lock_guard lock(mu_);
  threads_.push_back(id);
}

// Called with mu_ held.
std::chrono::nanoseconds CpuGate::ThreadsTime() const {
  std::chrono::nanoseconds total{0};
  for (const clockid_t id : threads_) {
    timespec used{};
    if (::clock_gettime(id, &used) != 0) continue;
    total += std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
  }
  return total;
}

bool CpuGate::TryStart() {
  const std::lock_guard lock(mu_);
  if (running_ < floor_) {
    ++running_;
    return true;
  }
  const Clock::time_point now = Now();
  if (!last_ || now - last_at_ >= kInterval) {
    std::optional<CpuTimes> times = read_();
    const std::chrono::nanoseconds jobs = jobs_();
    if (times && last_ && times->total > last_->total && times->idle >= last_->idle &&
        now > last_at_) {
      // In cores over the interval: what everything but the jobs kept busy.
      const double busy_share =
          static_cast<double>((times->total - last_->total) - (times->idle - last_->idle)) /
          static_cast<double>(times->total - last_->total);
      const double busy = busy_share * static_cast<double>(times->cpus);
      const double jobs_busy = std::chrono::duration<double>(jobs - last_jobs_).count() /
                               std::chrono::duration<double>(now - last_at_).count();
      const double others = std::max(0.0, busy - jobs_busy);
      // Whole cores, rounded, with room for the others' peaks in proportion to what they
      // use: beside a saturating GET load half a core of room left the loops' p99 at 15 times
      // its unloaded value, while a fixed core of room cost logins alone a fifteenth of the
      // machine.
      const double left =
          static_cast<double>(times->cpus) - others * (1 + kRoomShare) - kRoomBase + 0.5;
      allowed_ = std::max(floor_, left > 0 ? static_cast<std::size_t>(left) : std::size_t{0});
    } else if (!times) {
      allowed_.reset();
    }
    last_ = times;
    last_jobs_ = jobs;
    last_at_ = now;
  }
  if (allowed_ && running_ >= *allowed_) return false;
  ++running_;
  return true;
}

void CpuGate::Done() {
  const std::lock_guard lock(mu_);
  if (running_ > 0) --running_;
}

}  // namespace pixvale::httpserver
