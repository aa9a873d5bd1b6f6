/*
 * Keeps counters, gauges and histograms under named families and renders them all as exposition
 * text. Each Register call creates the metric, files a series with its address under the family
 * and returns a reference for the caller to update. Text later reads the current values through
 * those addresses. Nothing here locks the registry's lists, so registration must be finished
 * before other threads call Text; histogram updates are atomic and may run alongside it.
 */
#include "pkg/metrics/metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace pixvale::metrics {
namespace {

// Label values stand in quotes and need them escaped; help text does not, so its quotes stay as
// they are.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

void AppendNumber(std::string& out, double value) {
  // Infinities and NaN are spelled out because to_chars would write "inf" and "nan".
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  // Plain decimals where they stay short, so that a bound reads as it was written ("0.0005").
  const double magnitude = std::fabs(value);
  // 0.0005 stays "0.0005", while 1e15 falls outside and becomes "1e+15". The limits also keep
  // plain text well within the buffer.
  const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e15);
  char buffer[64];
  const auto [end, ec] =
      plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
            : std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// name{a="x",b="y"} value, with `extra` as one more label (the bucket's "le") when non-empty.
void AppendSample(std::string& out, std::string_view name, const Labels& labels,
                  std::string_view extra_name, std::string_view extra_value,
                  std::string_view value) {
  out += name;
  if (!labels.empty() || !extra_name.empty()) {
    out += '{';
    bool first = true;
    for (const auto& [label, text] : labels) {
      if (!first) out += ',';
      first = false;
      out += label;
      out += "=\"";
      AppendEscaped(out, text, /*quote=*/true);
      out += '"';
    }
    if (!extra_name.empty()) {
      if (!first) out += ',';
      out += extra_name;
      out += "=\"";
      // Not escaped: the one label passed this way is a number from AppendNumber, which holds no
      // quote, backslash or line feed.
      out += extra_value;
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

}  // namespace

// One bucket more than there are bounds, for values above the last. The bounds must be in
// ascending order, as Observe searches them by halves.
Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)),
      counts_(std::make_unique<std::atomic<std::uint64_t>[]>(bounds_.size() + 1)) {}

void Histogram::Observe(double value) {
  // Finds the first bound not below the value, so bounds are inclusive: with bounds 1 and 5, the
  // value 1 goes to bucket 0, 3 to bucket 1 and 9 to bucket 2.
  const auto bucket = std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin();
  // The count and the sum are two separate updates, so a reader may see one without the other.
  counts_[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

// Counts per bucket, not yet cumulative. Each is loaded on its own, so this is not a snapshot of
// one moment.
std::vector<std::uint64_t> Histogram::BucketCounts() const {
  std::vector<std::uint64_t> counts(bounds_.size() + 1);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    counts[i] = counts_[i].load(std::memory_order_relaxed);
  }
  return counts;
}

// Series registered under the same name share one family, which keeps the help and type of the
// first registration. New families go to the end, and Text writes them in that order.
Registry::Family& Registry::FamilyFor(const std::string& name, const std::string& help, Type type) {
  for (Family& family : families_) {
    if (family.name == name) return family;
  }
  return families_.emplace_back(Family{name, help, type, {}});
}

Counter& Registry::RegisterCounter(const std::string& name, const std::string& help,
                                   Labels labels) {
  // The series and the caller both keep this element's address, so the container must not move its
  // elements as it grows. The same holds for gauges and histograms.
  Counter& counter = counters_.emplace_back();
  FamilyFor(name, help, Type::kCounter).series.push_back({std::move(labels), &counter});
  return counter;
}

Gauge& Registry::RegisterGauge(const std::string& name, const std::string& help, Labels labels) {
  Gauge& gauge = gauges_.emplace_back();
  FamilyFor(name, help, Type::kGauge).series.push_back({std::move(labels), nullptr, &gauge});
  return gauge;
}

Histogram& Registry::RegisterHistogram(const std::string& name, const std::string& help,
                                       std::vector<double> bounds, Labels labels) {
  // The series gets null for the two other kinds; Text finds out what it holds by testing the
  // pointers.
  Histogram& histogram = histograms_.emplace_back(std::move(bounds));
  FamilyFor(name, help, Type::kHistogram)
      .series.push_back({std::move(labels), nullptr, nullptr, &histogram});
  return histogram;
}

std::string Registry::Text() const {
  std::string out;
  for (const Family& family : families_) {
    out += "# HELP ";
    out += family.name;
    out += ' ';
    AppendEscaped(out, family.help, /*quote=*/false);
    out += "\n# TYPE ";
    out += family.name;
    out += family.type == Type::kCounter ? " counter\n"
           : family.type == Type::kGauge ? " gauge\n"
                                         : " histogram\n";
    for (const Series& series : family.series) {
      if (series.counter != nullptr) {
        AppendSample(out, family.name, series.labels, {}, {},
                     std::to_string(series.counter->value()));
      } else if (series.gauge != nullptr) {
        AppendSample(out, family.name, series.labels, {}, {},
                     std::to_string(series.gauge->value()));
      } else {
        const Histogram& histogram = *series.histogram;
        // Read once, so the buckets and the "_count" line agree whatever is observed meanwhile.
        const std::vector<std::uint64_t> counts = histogram.BucketCounts();
        const std::string bucket_name = family.name + "_bucket";
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i < counts.size(); ++i) {
          // Each bucket line includes all lower ones: counts of 2, 3 and 1 are written as 2, 5 and
          // 6, and the final 6 is also the total count.
          cumulative += counts[i];
          std::string le;
          // The last bucket has no bound of its own and is labelled "+Inf".
          AppendNumber(le, i < histogram.bounds().size() ? histogram.bounds()[i] : INFINITY);
          AppendSample(out, bucket_name, series.labels, "le", le, std::to_string(cumulative));
        }
        std::string sum;
        AppendNumber(sum, histogram.sum());
        AppendSample(out, family.name + "_sum", series.labels, {}, {}, sum);
        AppendSample(out, family.name + "_count", series.labels, {}, {},
                     std::to_string(cumulative));
      }
    }
  }
  return out;
}

}  // namespace pixvale::metrics
