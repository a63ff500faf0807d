#include "app/metrics.h"

#include <CivetServer.h>
#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/metric_family.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

namespace tandrel {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

void addFamily(std::vector<MetricFamily>& out, const char* name, const char* help,
               MetricType type, std::vector<ClientMetric> metrics) {
  out.push_back(MetricFamily{name, help, type, std::move(metrics)});
}

ClientMetric counter(double value, std::vector<ClientMetric::Label> labels = {}) {
  ClientMetric m;
  m.label = std::move(labels);
  m.counter.value = value;
  return m;
}

ClientMetric gauge(double value, std::vector<ClientMetric::Label> labels = {}) {
  ClientMetric m;
  m.label = std::move(labels);
  m.gauge.value = value;
  return m;
}

ClientMetric histogram(const DurationHistogram& h, std::vector<ClientMetric::Label> labels) {
  ClientMetric m;
  m.label = std::move(labels);
  uint64_t cumulative = 0;
  for (size_t i = 0; i < std::size(kDurationBounds); ++i) {
    cumulative += h.counts[i].load();
    m.histogram.bucket.push_back({cumulative, kDurationBounds[i]});
  }
  cumulative += h.counts[std::size(kDurationBounds)].load();
  m.histogram.bucket.push_back({cumulative, std::numeric_limits<double>::infinity()});
  m.histogram.sample_count = cumulative;
  m.histogram.sample_sum = static_cast<double>(h.sumMicros.load()) / 1e6;
  return m;
}

// The process's own figures, under the names every Prometheus client uses.
void addProcessMetrics(std::vector<MetricFamily>& out) {
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold spaces, start with
  // the state (field 3).
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields),
                             std::istream_iterator<std::string>()};
  if (f.size() < 22) return;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto field = [&f](int number) { return std::stod(f[static_cast<size_t>(number - 3)]); };

  double bootTime = 0;
  std::ifstream procStat("/proc/stat");
  for (std::string key; procStat >> key;) {
    if (key == "btime") {
      procStat >> bootTime;
      break;
    }
  }
  size_t fds = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++fds;
  }

  const auto add = [&out](const char* name, const char* help, MetricType type, ClientMetric m) {
    addFamily(out, name, help, type, {std::move(m)});
  };
  add("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
      MetricType::Counter, counter((field(14) + field(15)) / tick));
  add("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge,
      gauge(field(24) * static_cast<double>(sysconf(_SC_PAGESIZE))));
  add("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge,
      gauge(field(23)));
  add("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
      MetricType::Gauge, gauge(bootTime + field(22) / tick));
  add("process_open_fds", "Number of open file descriptors.", MetricType::Gauge,
      gauge(static_cast<double>(fds)));
}

// Each mode shows what it has: file mode neither polls nor spools.
class RelayMetrics : public prometheus::Collectable {
 public:
  RelayMetrics(RelayMode mode, const RelayProgress& progress) : mode_(mode), p_(progress) {}

  std::vector<MetricFamily> Collect() const override {
    std::vector<MetricFamily> out;
    const auto add = [&out](const char* name, const char* help, MetricType type,
                            std::vector<ClientMetric> metrics) {
      addFamily(out, name, help, type, std::move(metrics));
    };
    const auto value = [](const auto& atomic) { return static_cast<double>(atomic.load()); };
    const ClientMetric::Label mode{"mode", modeName(mode_)};
    const bool files = mode_ == RelayMode::File;
    const bool flex = mode_ == RelayMode::Flex;

    add("tandrel_deliveries_total",
        "Deliveries to the cloud service by outcome; retried counts the attempts after an "
        "item's first.",
        MetricType::Counter,
        {counter(value(p_.delivered), {mode, {"outcome", "sent"}}),
         counter(value(p_.retried), {mode, {"outcome", "retried"}}),
         counter(value(p_.failed), {mode, {"outcome", "failed"}}),
         counter(value(p_.refused), {mode, {"outcome", "client_error"}})});
    add("tandrel_delivery_latency_seconds",
        "Time from the hand-over of an item to the service's answer.", MetricType::Histogram,
        {histogram(p_.latency, {mode})});
    std::vector<ClientMetric> waiting;
    if (files) waiting.push_back(gauge(value(p_.keptFiles), {{"kind", "kept_files"}}));
    if (!files) waiting.push_back(gauge(value(p_.spooled), {{"kind", "spooled"}}));
    if (flex) waiting.push_back(gauge(value(p_.pendingComments), {{"kind", "pending_comments"}}));
    add("tandrel_items_waiting",
        "Files waiting to be sent again, items in the spool, Flex comments not yet posted.",
        MetricType::Gauge, std::move(waiting));
    add("tandrel_last_delivery_timestamp_seconds",
        "Unix time of the last delivery the service took; 0 before the first.", MetricType::Gauge,
        {gauge(value(p_.lastDelivery))});
    add("tandrel_last_heartbeat_timestamp_seconds",
        "Unix time of the last heartbeat the service took; 0 before the first.",
        MetricType::Gauge, {gauge(value(p_.lastHeartbeat))});
    if (!files) {
      add("tandrel_polls_total",
          "Polls of the database or the Flex server; failed: a query of the poll failed.",
          MetricType::Counter,
          {counter(value(p_.polls) - value(p_.pollsFailed), {mode, {"result", "ok"}}),
           counter(value(p_.pollsFailed), {mode, {"result", "failed"}})});
      add("tandrel_poll_duration_seconds", "Time a poll took, its hand-overs included.",
          MetricType::Histogram, {histogram(p_.pollDuration, {mode})});
      add("tandrel_last_poll_timestamp_seconds",
          "Unix time of the last poll; 0 before the first.", MetricType::Gauge,
          {gauge(value(p_.lastPoll))});
    }
    if (mode_ == RelayMode::Database) {
      add("tandrel_rows_total", "New database rows handed over for delivery.",
          MetricType::Counter, {counter(value(p_.rows))});
    }
    if (flex) {
      add("tandrel_flex_answers_total", "Changed Flex answers handed over for delivery.",
          MetricType::Counter, {counter(value(p_.answers))});
      add("tandrel_acks_received_total", "Station acknowledgements taken from the WebSocket.",
          MetricType::Counter, {counter(value(p_.acks))});
      add("tandrel_comments_posted_total", "Comments posted into Flex incidents.",
          MetricType::Counter, {counter(value(p_.commentsPosted))});
    }
    add("tandrel_duplicates_dropped_total",
        "Rows, positions, files, answers and acknowledgements not passed on again.",
        MetricType::Counter, {counter(value(p_.duplicates), {mode})});
    add("tandrel_cache_entries",
        "Entries of the caches that keep what was passed on from being passed on again.",
        MetricType::Gauge, {gauge(value(p_.cacheEntries))});
    if (!files) {
      add("tandrel_state_records_damaged_total",
          "State records (spooled items, the database checkpoint, acknowledgements, comments) "
          "found damaged when read and set aside unused.",
          MetricType::Counter, {counter(value(p_.damagedRecords))});
    }
    add("tandrel_making_progress",
        "1 while the mode's loop and the send workers make progress, as /healthz tells.",
        MetricType::Gauge,
        {gauge(progressCheck(p_, std::chrono::steady_clock::now()).ok() ? 1 : 0)});

    addProcessMetrics(out);
    return out;
  }

 private:
  const RelayMode mode_;
  const RelayProgress& p_;
};

// civetweb's request callback carries no data of ours: /healthz reads the
// progress of the one endpoint the process serves.
std::atomic<const RelayProgress*> healthzProgress{nullptr};

int answerHealthz(mg_connection* conn) {
  const mg_request_info* request = mg_get_request_info(conn);
  if (request == nullptr || request->local_uri == nullptr ||
      std::string_view(request->local_uri) != "/healthz") {
    return 0;  // the exposer's own
  }
  const RelayProgress* progress = healthzProgress.load();
  Status moving = progress ? progressCheck(*progress, std::chrono::steady_clock::now())
                           : Status::Error("the relay is stopping");
  // What cannot be kept on disk is no health either, though a restart
  // would not mend it.
  if (Status safe = progress ? stateCheck(*progress) : Status(); moving.ok() && !safe.ok()) {
    moving = Status::Error("state directory: " + safe.message());
  }
  const std::string body = (moving.ok() ? std::string("ok") : moving.message()) + "\n";
  const int code = moving.ok() ? 200 : 503;
  mg_printf(conn,
            "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: %zu\r\nConnection: close\r\n\r\n",
            code, moving.ok() ? "OK" : "Service Unavailable", body.size());
  mg_write(conn, body.data(), body.size());
  return code;
}

// Each connection holds one of civetweb's threads until its request is
// read, answered, and the connection closed. A client that connects and
// sends nothing (or half a request) would hold its thread for civetweb's
// default of 30 s: with enough of them, /healthz and /metrics wait. Enough
// threads for a crowd of such clients, each dropped after a time-out far
// beyond what a scrape on the same network needs.
const char* const kThreads = "32";
const char* const kRequestTimeoutMs = "3000";

}  // namespace

class MetricsEndpoint {
 public:
  MetricsEndpoint(const std::string& address, RelayMode mode, const RelayProgress& progress)
      : metrics_(std::make_shared<RelayMetrics>(mode, progress)) {
    healthzProgress.store(&progress);
    CivetCallbacks callbacks;
    callbacks.begin_request = answerHealthz;
    exposer_ = std::make_unique<prometheus::Exposer>(
        std::vector<std::string>{"listening_ports", address, "num_threads", kThreads,
                                 "request_timeout_ms", kRequestTimeoutMs},
        &callbacks);
    exposer_->RegisterCollectable(metrics_);
  }
  ~MetricsEndpoint() {
    exposer_.reset();
    healthzProgress.store(nullptr);
  }

 private:
  std::shared_ptr<RelayMetrics> metrics_;
  std::unique_ptr<prometheus::Exposer> exposer_;
};

void MetricsEndpointDeleter::operator()(MetricsEndpoint* endpoint) const { delete endpoint; }

Result<MetricsServer> serveMetrics(const std::string& address, RelayMode mode,
                                   const RelayProgress& progress) {
  try {
    return MetricsServer(new MetricsEndpoint(address, mode, progress));
  } catch (const std::exception& e) {
    return Status::Error("Cannot serve metrics on " + address + ": " + e.what());
  }
}

}  // namespace tandrel
