#pragma once

// Counters, gauges and histograms that many threads update without locks, and their text in the
// Prometheus exposition format (version 0.0.4). Every series is registered before the updates
// begin; updates are relaxed atomic operations and never wait.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pixvale::metrics {

// Label names and values of one series, in the order they are written.
using Labels = std::vector<std::pair<std::string, std::string>>;

class Counter {
 public:
  void Add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

class Gauge {
 public:
  void Add(std::int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  void Set(std::int64_t n) { value_.store(n, std::memory_order_relaxed); }
  std::int64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> value_{0};
};

class Histogram {
 public:
  // `bounds`: the upper bounds of the buckets, ascending; the +Inf bucket is implied.
  explicit Histogram(std::vector<double> bounds);
  void Observe(double value);

  const std::vector<double>& bounds() const { return bounds_; }
  // Observations per bucket (not cumulative), the last one for +Inf.
  std::vector<std::uint64_t> BucketCounts() const;
  double sum() const { return sum_.load(std::memory_order_relaxed); }

 private:
  std::vector<double> bounds_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;
  std::atomic<double> sum_{0};
};

// The series of a process. Register* is for start-up only (not thread-safe against anything);
// the returned references stay valid as long as the registry.
class Registry {
 public:
  Counter& RegisterCounter(const std::string& name, const std::string& help, Labels labels = {});
  Gauge& RegisterGauge(const std::string& name, const std::string& help, Labels labels = {});
  Histogram& RegisterHistogram(const std::string& name, const std::string& help,
                               std::vector<double> bounds, Labels labels = {});

  // Every family in the order of its first registration, its series in theirs. Safe while
  // other threads update.
  std::string Text() const;

 private:
  enum class Type { kCounter, kGauge, kHistogram };
  struct Series {
    Labels labels;
    Counter* counter = nullptr;
    Gauge* gauge = nullptr;
    Histogram* histogram = nullptr;
  };
  struct Family {
    std::string name;
    std::string help;
    Type type;
    std::vector<Series> series;
  };
  Family& FamilyFor(const std::string& name, const std::string& help, Type type);

  std::deque<Family> families_;
  std::deque<Counter> counters_;
  std::deque<Gauge> gauges_;
  std::deque<Histogram> histograms_;
};

}  // namespace pixvale::metrics
