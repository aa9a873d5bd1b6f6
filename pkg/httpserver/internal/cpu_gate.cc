#include "pkg/httpserver/internal/cpu_gate.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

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

CpuGate::CpuGate(std::size_t floor, Reader read, JobsReader jobs, WaitingReader waiting,
                 std::function<Clock::time_point()> clock)
    : floor_(std::max<std::size_t>(1, floor)),
      read_(std::move(read)),
      jobs_(std::move(jobs)),
      waiting_(std::move(waiting)),
      clock_(std::move(clock)) {
  if (!read_) read_ = [cpus = AffinityCpus()] { return ReadProcStat(cpus); };
  if (!jobs_) jobs_ = [this] { return ThreadsTime(); };
  if (!waiting_) waiting_ = [this] { return ThreadsAsleepInAJob(); };
}

void CpuGate::AddThread() {
  clockid_t id;
  if (::pthread_getcpuclockid(::pthread_self(), &id) != 0) return;
  const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
  const std::lock_guard lock(mu_);
  threads_.push_back(JobThread{id, tid});
}

CpuGate::JobThread* CpuGate::CallingThread() {
  const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
  for (JobThread& thread : threads_) {
    if (thread.tid == tid) return &thread;
  }
  return nullptr;
}

// Called with mu_ held.
std::chrono::nanoseconds CpuGate::ThreadsTime() const {
  std::chrono::nanoseconds total{0};
  for (const JobThread& thread : threads_) {
    timespec used{};
    if (::clock_gettime(thread.clock, &used) != 0) continue;
    total += std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
  }
  return total;
}

// Called with mu_ held. A thread waits when it is asleep now (the letter after its name in its
// stat file is S or D; R runs or waits for a core) and used little CPU since the last look: a
// hash that met a lock for an instant is asleep but busy.
std::size_t CpuGate::ThreadsAsleepInAJob() {
  const Clock::time_point now = Clock::now();
  const std::chrono::nanoseconds since = now - last_waiting_at_;
  last_waiting_at_ = now;
  std::size_t waiting = 0;
  for (JobThread& thread : threads_) {
    timespec clock{};
    if (::clock_gettime(thread.clock, &clock) != 0) continue;
    const std::chrono::nanoseconds used =
        std::chrono::seconds(clock.tv_sec) + std::chrono::nanoseconds(clock.tv_nsec);
    const std::chrono::nanoseconds used_since = used - thread.used;
    thread.used = used;
    if (!thread.in_job || used_since * 4 > since) continue;
    std::ifstream in("/proc/self/task/" + std::to_string(thread.tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) continue;
    const char state = stat[name_end + 2];
    if (state == 'S' || state == 'D') ++waiting;
  }
  return waiting;
}

bool CpuGate::TryStart() {
  const std::lock_guard lock(mu_);
  if (running_ < floor_) return Started();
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
      // A running job that waits (a directory's answer) takes no core and holds no other job
      // back; one that computes wants a core, whether it gets all of it or not.
      const std::size_t waiting = std::min(running_, waiting_());
      const auto computing = static_cast<double>(running_ - waiting);
      // With room for the others' peaks in proportion to what they use: beside a saturating
      // GET load half a core of room left the loops' p99 at 15 times its unloaded value,
      // while a fixed core of room cost logins alone a fifteenth of the machine.
      const double cores_left =
          static_cast<double>(times->cpus) - others * (1 + kRoomShare) - kRoomBase - computing;
      // As many as wait, those that compute, and what the cores leave: at least enough to
      // bring the computing ones up to the floor. Rounded.
      const double allowed = static_cast<double>(running_) +
                             std::max(cores_left, static_cast<double>(floor_) - computing);
      allowed_ = allowed > 0.5 ? static_cast<std::size_t>(allowed + 0.5) : std::size_t{0};
    } else if (!times) {
      allowed_.reset();
    }
    last_ = times;
    last_jobs_ = jobs;
    last_at_ = now;
  }
  if (allowed_ && running_ >= *allowed_) return false;
  return Started();
}

// Called with mu_ held.
bool CpuGate::Started() {
  ++running_;
  if (JobThread* thread = CallingThread()) thread->in_job = true;
  return true;
}

void CpuGate::Done() {
  const std::lock_guard lock(mu_);
  if (running_ > 0) --running_;
  if (JobThread* thread = CallingThread()) thread->in_job = false;
}

}  // namespace pixvale::httpserver
