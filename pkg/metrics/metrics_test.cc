/*
 * Pins the whole text a registry writes, so family order, escaping, bucket totals and number
 * format are compared in one string. The first test mixes the three kinds of metric and returns to
 * an earlier family; the second covers a histogram that has no labels of its own. Both register,
 * update and then read on one thread.
 */
#include "pkg/metrics/metrics.h"

#include <gtest/gtest.h>

namespace pixvale::metrics {
namespace {

TEST(RegistryTest, WritesEveryFamilyInExpositionFormat) {
  Registry registry;
  registry.RegisterCounter("app_requests_total", "Requests.", {{"route", "/a"}, {"code", "2xx"}})
      .Add(3);
  // A second series of the same family stays under its first HELP and TYPE.
  registry.RegisterGauge("app_open", "Open now.\nSecond line \\ here").Add(-2);
  // Quote, backslash and newline in a label value must each come out escaped, and a series never
  // updated is still written, as 0.
  registry.RegisterCounter("app_requests_total", "Requests.", {{"route", "q\"\\\n"}});
  Histogram& latency =
      registry.RegisterHistogram("app_seconds", "Latency.", {0.5, 1}, {{"pool", "x"}});
  // Buckets are cumulative in the text: 0.25 and 0.5 count under 0.5, nothing is added under 1,
  // and 3 only reaches +Inf, giving 2, 2, 3 and the sum 3.75.
  latency.Observe(0.25);
  latency.Observe(0.5);  // an observation on a bound falls into that bound's bucket
  latency.Observe(3);
  registry.RegisterGauge("app_up", "Up.", {}).Set(1);

  EXPECT_EQ(registry.Text(),
            "# HELP app_requests_total Requests.\n"
            "# TYPE app_requests_total counter\n"
            "app_requests_total{route=\"/a\",code=\"2xx\"} 3\n"
            "app_requests_total{route=\"q\\\"\\\\\\n\"} 0\n"
            "# HELP app_open Open now.\\nSecond line \\\\ here\n"
            "# TYPE app_open gauge\n"
            "app_open -2\n"
            "# HELP app_seconds Latency.\n"
            "# TYPE app_seconds histogram\n"
            "app_seconds_bucket{pool=\"x\",le=\"0.5\"} 2\n"
            "app_seconds_bucket{pool=\"x\",le=\"1\"} 2\n"
            "app_seconds_bucket{pool=\"x\",le=\"+Inf\"} 3\n"
            "app_seconds_sum{pool=\"x\"} 3.75\n"
            "app_seconds_count{pool=\"x\"} 3\n"
            "# HELP app_up Up.\n"
            "# TYPE app_up gauge\n"
            "app_up 1\n");
}

TEST(RegistryTest, HistogramWithoutLabelsNamesOnlyTheBound) {
  Registry registry;
  registry.RegisterHistogram("h", "H.", {0.001}).Observe(0.0005);
  EXPECT_EQ(registry.Text(),
            "# HELP h H.\n# TYPE h histogram\n"
            "h_bucket{le=\"0.001\"} 1\nh_bucket{le=\"+Inf\"} 1\n"
            "h_sum 0.0005\nh_count 1\n");
}

}  // namespace
}  // namespace pixvale::metrics
