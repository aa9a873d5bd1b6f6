/*
 * Collects the server's metrics and serves them, with a health check, through a router of its own.
 * OpsMetrics registers its series once and is then fed through the HTTP observer calls, the API's
 * login callbacks and the hooks of the database layers. Those hooks are plain functions, so they
 * reach their counters through global atomic pointers, which NewOpsMetrics fills before it
 * installs the hooks. NewOpsRouter then answers /healthz by pinging the database and /metrics by
 * printing the registry.
 */
#include "cmd/pixvale/ops.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/metrics/metrics.h"
#include "pkg/postgres/session_events.h"
#include "pkg/sql/sql.h"
#include "pkg/sql/trace.h"

namespace pixvale::cmd {
namespace {

using Clock = std::chrono::steady_clock;

// The time Ping is given to answer a health check: one second.
constexpr std::chrono::milliseconds kHealthBudget{1000};
constexpr std::string_view kOtherRoute = "other";

// Built on first use and shared by the request and queue histograms, so their buckets can be
// compared. The bounds ascend from half a millisecond to ten seconds.
const std::vector<double>& SecondsBounds() {
  static const std::vector<double> bounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                          0.1,    0.25,  0.5,    1,     2.5,  5,     10};
  return bounds;
}

// Keeps the fraction: 250 ms gives 0.25, where a cast to whole seconds would give 0.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Set once, before serving starts; read by the database layer's error hook.
std::atomic<metrics::Counter*> database_errors{nullptr};

void CountDatabaseError(std::string_view error) {
  // A look-up that matched nothing is an answer, not a failure.
  if (error == sql::kRecordNotFound) return;
  // A null pointer means no metrics exist yet, and the error goes uncounted. Relaxed order is
  // enough as long as the pointer is set before serving starts.
  if (metrics::Counter* counter = database_errors.load(std::memory_order_relaxed)) counter->Add();
}

// Set once, before serving starts; read by the PostgreSQL driver's session hook.
std::atomic<metrics::Counter*> database_reconnections{nullptr};
std::atomic<metrics::Counter*> database_failovers{nullptr};

// Any event other than kReconnected is counted as a failover, so a new kind of event would need
// its own branch here.
void CountSessionEvent(postgres::SessionEvent event) {
  std::atomic<metrics::Counter*>& counter =
      event == postgres::SessionEvent::kReconnected ? database_reconnections : database_failovers;
  if (metrics::Counter* c = counter.load(std::memory_order_relaxed)) c->Add();
}

}  // namespace

// Every series is registered in the constructor and kept as a pointer, so recording an event needs
// no look-up by metric name. The pointers belong to registry_ and are valid only as long as it is.
class OpsMetrics final : public httpserver::Observer {
 public:
  explicit OpsMetrics(const std::vector<std::string>& routes) {
    std::vector<std::string> labels = routes;
    // Must be added last: OnReply takes the final entry for paths that match no route.
    labels.emplace_back(kOtherRoute);
    for (const std::string& route : labels) {
      RouteSeries& series = routes_.emplace_back();
      series.route = route;
      for (std::size_t c = 0; c < series.by_class.size(); ++c) {
        // Index 0 stands for 1xx and index 4 for 5xx. All five are registered up front, so a class
        // that has not occurred yet already has its series.
        series.by_class[c] = &registry_.RegisterCounter(
            "pixvale_http_requests_total", "HTTP requests answered, by route and status class.",
            {{"route", route}, {"code", std::to_string(c + 1) + "xx"}});
      }
    }
    latency_ = &registry_.RegisterHistogram("pixvale_http_request_duration_seconds",
                                            "Time from a request's head to its reply written.",
                                            SecondsBounds());
    open_ = &registry_.RegisterGauge("pixvale_http_open_connections",
                                     "Connections open on the API port.");
    // The outcome's value is used as the array index, here and in CountLogin, so the enumerators
    // must stay within 0 to 2.
    for (const auto& [outcome, label] :
         {std::pair{api::LoginOutcome::kSuccess, "success"},
          std::pair{api::LoginOutcome::kRefused, "refused"},
          std::pair{api::LoginOutcome::kDatabaseError, "database_error"}}) {
      logins_[static_cast<std::size_t>(outcome)] = &registry_.RegisterCounter(
          "pixvale_logins_total", "Login attempts, by outcome.", {{"outcome", label}});
    }
    // Relies on the refusals being numbered from 0 without gaps up to kLoginRefusals.
    for (std::size_t i = 0; i < api::kLoginRefusals; ++i) {
      std::string reason(api::LoginRefusalText(static_cast<api::LoginRefusal>(i)));
      // Spaces become underscores in the label, so a text like "a b" is exported as a_b.
      std::replace(reason.begin(), reason.end(), ' ', '_');
      refusals_[i] = &registry_.RegisterCounter(
          "pixvale_login_refusals_total", "Refused logins, by reason (throttled ones included).",
          {{"reason", reason}});
    }
    for (const auto& [pool, label] :
         {std::pair{Pool::kBlocking, "blocking"}, std::pair{Pool::kWaiting, "waiting"}}) {
      const auto i = static_cast<std::size_t>(pool);
      queued_[i] = &registry_.RegisterGauge(
          "pixvale_worker_queue_length",
          "Handlers waiting for a worker thread, by pool (logins use the blocking pool).",
          {{"pool", label}});
      waits_[i] = &registry_.RegisterHistogram("pixvale_worker_queue_wait_seconds",
                                               "Time handlers waited for a worker thread.",
                                               SecondsBounds(), {{"pool", label}});
    }
    database_errors_ = &registry_.RegisterCounter("pixvale_database_errors_total",
                                                  "Failed database statements and connections.");
    reconnections_ = &registry_.RegisterCounter(
        "pixvale_database_reconnections_total",
        "PostgreSQL sessions opened after one was dropped (its server gone or read-only).");
    failovers_ = &registry_.RegisterCounter(
        "pixvale_database_failovers_total",
        "PostgreSQL sessions that found another server than the one before.");
    // The information is in the version label; the value is a constant 1.
    registry_
        .RegisterGauge("pixvale_build_info", "The running build.", {{"version", PIXVALE_VERSION}})
        .Set(1);
  }

  // The latency is observed before the status is examined, so a reply with a status outside 100 to
  // 599 is timed but not counted.
  void OnReply(std::string_view route, int status, Clock::duration elapsed) override {
    latency_->Observe(Seconds(elapsed));
    // Integer division gives the class: 404 becomes 4, which is stored at index 3 under the label
    // 4xx.
    const int status_class = status / 100;
    if (status_class < 1 || status_class > 5) return;
    // The constructor always adds an entry, so back() is valid. Unlisted paths share it, which
    // keeps arbitrary request paths from creating new labels.
    RouteSeries* series = &routes_.back();  // "other"
    for (RouteSeries& candidate : routes_) {
      if (candidate.route == route) {
        series = &candidate;
        break;
      }
    }
    series->by_class[static_cast<std::size_t>(status_class - 1)]->Add();
  }
  void OnConnectionOpened() override { open_->Add(1); }
  void OnConnectionClosed() override { open_->Add(-1); }
  void OnQueued(Pool pool) override { queued_[static_cast<std::size_t>(pool)]->Add(1); }
  // Must follow an OnQueued for the same pool, or the gauge drifts away from the real queue
  // length.
  void OnDequeued(Pool pool, Clock::duration waited) override {
    queued_[static_cast<std::size_t>(pool)]->Add(-1);
    waits_[static_cast<std::size_t>(pool)]->Observe(Seconds(waited));
  }

  void CountLogin(api::LoginOutcome outcome) { logins_[static_cast<std::size_t>(outcome)]->Add(); }
  void CountRefusal(api::LoginRefusal refusal) {
    refusals_[static_cast<std::size_t>(refusal)]->Add();
  }
  metrics::Counter* database_errors() { return database_errors_; }
  metrics::Counter* reconnections() { return reconnections_; }
  metrics::Counter* failovers() { return failovers_; }
  std::string Text() const { return registry_.Text(); }

 private:
  // by_class is indexed by the first digit of the status minus one.
  struct RouteSeries {
    std::string route;
    std::array<metrics::Counter*, 5> by_class{};
  };

  metrics::Registry registry_;
  std::vector<RouteSeries> routes_;  // the last one for every other path
  metrics::Histogram* latency_ = nullptr;
  metrics::Gauge* open_ = nullptr;
  std::array<metrics::Counter*, 3> logins_{};
  std::array<metrics::Counter*, api::kLoginRefusals> refusals_{};
  std::array<metrics::Gauge*, 2> queued_{};
  std::array<metrics::Histogram*, 2> waits_{};
  metrics::Counter* database_errors_ = nullptr;
  metrics::Counter* reconnections_ = nullptr;
  metrics::Counter* failovers_ = nullptr;
};

// The callbacks and the global pointers do not own the metrics, so the caller must keep the
// returned pointer for as long as logins or database events can occur. A second call would turn
// the database counters over to the new object.
std::shared_ptr<OpsMetrics> NewOpsMetrics(api::API& api) {
  // The paths are read once here; a route added to the API later is counted as "other".
  auto metrics = std::make_shared<OpsMetrics>(api.Router->Paths());
  api.OnLogin = [metrics = metrics.get()](api::LoginOutcome outcome) {
    metrics->CountLogin(outcome);
  };
  api.OnLoginRefused = [metrics = metrics.get()](api::LoginRefusal refusal) {
    metrics->CountRefusal(refusal);
  };
  // Each counter is stored before its observer is installed, so the first event reported already
  // finds it.
  database_errors.store(metrics->database_errors());
  sql::SetErrorObserver(CountDatabaseError);
  database_reconnections.store(metrics->reconnections());
  database_failovers.store(metrics->failovers());
  postgres::SetSessionObserver(CountSessionEvent);
  return metrics;
}

// The conversion to the base class needs the full definition of OpsMetrics, which is in this
// source file.
std::shared_ptr<httpserver::Observer> AsObserver(std::shared_ptr<OpsMetrics> metrics) {
  return metrics;
}

std::shared_ptr<httpserver::Router> NewOpsRouter(std::shared_ptr<OpsMetrics> metrics,
                                                 std::shared_ptr<db::DBManager> database) {
  auto router = std::make_shared<httpserver::Router>();
  httpserver::RouteOptions waits;
  // Set for /healthz only, since its handler can block on the database for up to kHealthBudget;
  // /metrics just formats values held in memory.
  waits.may_wait = true;
  router->Handle(
      "/healthz",
      [database = std::move(database)](httpserver::Response& w, const httpserver::Request& r) {
        if (r.method() != "GET" && r.method() != "HEAD") {
          httpserver::PlainTextError(w, "405 method not allowed", 405);
          return;
        }
        w.SetHeader("Content-Type", "text/plain; charset=utf-8");
        if (database->Ping(kHealthBudget)) {
          w.Write("ok");
        } else {
          // The status is set before the body is written. An unreachable database gives 503, so a
          // probe can judge by the status alone.
          w.WriteHeader(503);
          w.Write("database unavailable\n");
        }
      },
      waits);
  // The handler holds a share of the metrics, so they live at least as long as the router. The
  // text is produced anew for each request.
  router->Handle("/metrics", [metrics = std::move(metrics)](httpserver::Response& w,
                                                            const httpserver::Request& r) {
    if (r.method() != "GET" && r.method() != "HEAD") {
      httpserver::PlainTextError(w, "405 method not allowed", 405);
      return;
    }
    // The version parameter names the Prometheus text format, not this program.
    w.SetHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    w.Write(metrics->Text());
  });
  return router;
}

}  // namespace pixvale::cmd
