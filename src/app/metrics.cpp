/*
 * Serves the relay's Prometheus metrics and its /healthz answer from one HTTP listener. A scrape
 * reaches RelayMetrics::Collect, which builds the plain families afresh from the live progress
 * counters and the running mode, then converts them to prometheus-cpp's types. A request for
 * /healthz is caught earlier, in civetweb's begin_request callback, which finds the progress
 * through a process-wide atomic pointer. MetricsEndpoint ties both together: it sets the pointer
 * before the listener starts and clears it after the listener has stopped. The mode and the
 * progress are held by reference and must outlive the endpoint.
 */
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

#include "delivery/mode_metrics.h"

namespace tandrel {

namespace {

prometheus::MetricType typeOf(MetricKind kind) {
  switch (kind) {
    case MetricKind::Counter: return prometheus::MetricType::Counter;
    case MetricKind::Gauge: return prometheus::MetricType::Gauge;
    // Leaves the switch for the return below, so every path returns a value; without a default
    // label a compiler can warn when a new kind is not handled.
    case MetricKind::Histogram: break;
  }
  return prometheus::MetricType::Histogram;
}

// The relay counts each duration in one bucket, while Prometheus wants each bucket to include all
// smaller ones. With two bounds and counts of 2, 3 and 1, the buckets become 2, 5 and 6, the last
// one being +Inf.
void fillHistogram(const DurationHistogram& h, prometheus::ClientMetric& m) {
  uint64_t cumulative = 0;
  for (size_t i = 0; i < std::size(kDurationBounds); ++i) {
    cumulative += h.counts[i].load();
    m.histogram.bucket.push_back({cumulative, kDurationBounds[i]});
  }
  // counts has one slot more than there are bounds, for durations above the last bound.
  cumulative += h.counts[std::size(kDurationBounds)].load();
  m.histogram.bucket.push_back({cumulative, std::numeric_limits<double>::infinity()});
  // Taken from the running total, not from a counter of its own, so it equals the +Inf bucket even
  // when durations are recorded during the scrape.
  m.histogram.sample_count = cumulative;
  // Microseconds to seconds: 2500000 becomes 2.5.
  m.histogram.sample_sum = static_cast<double>(h.sumMicros.load()) / 1e6;
}

// Our plain family in prometheus-cpp's types; a family without samples is
// left out.
void addFamily(std::vector<prometheus::MetricFamily>& out, const MetricFamily& family) {
  if (family.samples.empty()) return;
  prometheus::MetricFamily converted{family.name, family.help, typeOf(family.kind), {}};
  for (const MetricSample& sample : family.samples) {
    prometheus::ClientMetric m;
    for (const MetricLabel& label : sample.labels) m.label.push_back({label.name, label.value});
    // Only the value that belongs to the family's kind is filled in; a histogram comes through the
    // sample's own histogram instead of its value.
    if (family.kind == MetricKind::Counter) m.counter.value = sample.value;
    if (family.kind == MetricKind::Gauge) m.gauge.value = sample.value;
    if (sample.histogram) fillHistogram(*sample.histogram, m);
    converted.metric.push_back(std::move(m));
  }
  out.push_back(std::move(converted));
}

// The process's own figures, under the names every Prometheus client uses.
void addProcessMetrics(MetricFamilies& out) {
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold spaces, start with
  // the state (field 3).
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields),
                             std::istream_iterator<std::string>()};
  // Field 24, the highest one read below, is f[21], so with fewer than 22 entries the process
  // figures are left out altogether.
  if (f.size() < 22) return;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  // Takes field numbers as /proc counts them, from 1. As f starts at field 3, field(14) is f[11];
  // numbers below 3 are not allowed.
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
  // The error_code forms do not throw: a directory that cannot be opened or read further ends the
  // loop with the count reached so far.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++fds;
  }

  const auto add = [&out](const char* name, const char* help, MetricKind kind, double value) {
    out.push_back({name, help, kind, {valueSample(value)}});
  };
  // User and system time are in clock ticks: 250 and 50 at 100 ticks a second make 3 seconds.
  add("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
      MetricKind::Counter, (field(14) + field(15)) / tick);
  // Field 24 counts pages, so it is multiplied by the page size; field 23 below is in bytes
  // already.
  add("process_resident_memory_bytes", "Resident memory size in bytes.", MetricKind::Gauge,
      field(24) * static_cast<double>(sysconf(_SC_PAGESIZE)));
  add("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricKind::Gauge,
      field(23));
  // Field 22 is the start in ticks after boot, so the boot time is added: boot at 1000 and 500
  // ticks at 100 a second give 1005.
  add("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
      MetricKind::Gauge, bootTime + field(22) / tick);
  add("process_open_fds", "Number of open file descriptors.", MetricKind::Gauge,
      static_cast<double>(fds));
}

// The relay's own families, with the mode's in the places they leave for
// it: each mode shows only what it has.
MetricFamilies relayFamilies(RelayMode which, const RunningMode& mode, const RelayProgress& p) {
  ModeMetrics m{{"mode", modeName(which)}, {}, {}, {}};
  // Must come before the families below, which move waiting, own and state out of m, each of them
  // once. m.mode is only copied, so it still serves as the label of later families.
  mode.collect(p, m);
  MetricFamilies out;
  const auto add = [&out](const char* name, const char* help, MetricKind kind,
                          std::vector<MetricSample> samples) {
    out.push_back({name, help, kind, std::move(samples)});
  };
  const auto append = [&out](MetricFamilies& families) {
    for (MetricFamily& family : families) out.push_back(std::move(family));
  };
  add("tandrel_deliveries_total",
      "Deliveries to the cloud service by outcome; retried counts the attempts after an "
      "item's first.",
      MetricKind::Counter,
      {valueSample(p.delivered, {m.mode, {"outcome", "sent"}}),
       valueSample(p.retried, {m.mode, {"outcome", "retried"}}),
       valueSample(p.failed, {m.mode, {"outcome", "failed"}}),
       valueSample(p.refused, {m.mode, {"outcome", "client_error"}})});
  add("tandrel_delivery_latency_seconds",
      "Time from the hand-over of an item to the service's answer.", MetricKind::Histogram,
      {histogramSample(p.latency, {m.mode})});
  add("tandrel_items_waiting",
      "Files waiting to be sent again, items in the spool, Flex comments not yet posted.",
      MetricKind::Gauge, std::move(m.waiting));
  add("tandrel_last_delivery_timestamp_seconds",
      "Unix time of the last delivery the service took; 0 before the first.", MetricKind::Gauge,
      {valueSample(p.lastDelivery)});
  add("tandrel_last_heartbeat_timestamp_seconds",
      "Unix time of the last heartbeat the service took; 0 before the first.", MetricKind::Gauge,
      {valueSample(p.lastHeartbeat)});
  append(m.own);
  add("tandrel_duplicates_dropped_total",
      "Rows, positions, files, answers and acknowledgements not passed on again.",
      MetricKind::Counter, {valueSample(p.duplicates, {m.mode})});
  add("tandrel_cache_entries",
      "Entries of the caches that keep what was passed on from being passed on again.",
      MetricKind::Gauge, {valueSample(p.cacheEntries)});
  append(m.state);
  // Worked out at the moment of the scrape from progressCheck alone; the stateCheck that /healthz
  // also makes has no part in this value.
  add("tandrel_making_progress",
      "1 while the mode's loop and the send workers make progress, as /healthz tells.",
      MetricKind::Gauge,
      {valueSample(progressCheck(p, std::chrono::steady_clock::now()).ok() ? 1 : 0)});
  addProcessMetrics(out);
  return out;
}

class RelayMetrics : public prometheus::Collectable {
 public:
  RelayMetrics(RelayMode which, const RunningMode& mode, const RelayProgress& progress)
      : which_(which), mode_(mode), p_(progress) {}

  // Runs for each scrape and keeps nothing between scrapes, so the values are as fresh as the
  // counters they are read from.
  std::vector<prometheus::MetricFamily> Collect() const override {
    std::vector<prometheus::MetricFamily> out;
    for (const MetricFamily& family : relayFamilies(which_, mode_, p_)) addFamily(out, family);
    return out;
  }

 private:
  const RelayMode which_;
  const RunningMode& mode_;
  const RelayProgress& p_;
};

// civetweb's request callback carries no data of ours: /healthz reads the
// progress of the one endpoint the process serves.
std::atomic<const RelayProgress*> healthzProgress{nullptr};

int answerHealthz(mg_connection* conn) {
  const mg_request_info* request = mg_get_request_info(conn);
  if (request == nullptr || request->local_uri == nullptr ||
      std::string_view(request->local_uri) != "/healthz") {
    // Zero tells civetweb that the request was not handled here, so it goes on to the exposer's
    // handlers, /metrics among them.
    return 0;  // the exposer's own
  }
  // Loaded once, so both checks below look at the same progress, or both see that there is none.
  const RelayProgress* progress = healthzProgress.load();
  Status moving = progress ? progressCheck(*progress, std::chrono::steady_clock::now())
                           : Status::Error("the relay is stopping");
  // What cannot be kept on disk is no health either, though a restart
  // would not mend it.
  if (Status safe = progress ? stateCheck(*progress) : Status(); moving.ok() && !safe.ok()) {
    // Reached only while the relay makes progress, so a stall keeps its own message and is not
    // hidden by a disk problem.
    moving = Status::Error("state directory: " + safe.message());
  }
  // The line feed is part of the body and so of Content-Length: "ok" is sent as 3 bytes.
  const std::string body = (moving.ok() ? std::string("ok") : moving.message()) + "\n";
  const int code = moving.ok() ? 200 : 503;
  mg_printf(conn,
            "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: %zu\r\nConnection: close\r\n\r\n",
            code, moving.ok() ? "OK" : "Service Unavailable", body.size());
  mg_write(conn, body.data(), body.size());
  // A value other than zero tells civetweb that the request has been answered; it must not be
  // returned before the reply is written.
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

// Only one may live at a time: a second would point /healthz at its own progress, and the first of
// them to end would clear the pointer for both.
class MetricsEndpoint {
 public:
  MetricsEndpoint(const std::string& address, RelayMode which, const RunningMode& mode,
                  const RelayProgress& progress)
      : metrics_(std::make_shared<RelayMetrics>(which, mode, progress)) {
    // Comes before the exposer is made, because its constructor starts the listener and a /healthz
    // request may arrive at once.
    healthzProgress.store(&progress);
    CivetCallbacks callbacks;
    callbacks.begin_request = answerHealthz;
    exposer_ = std::make_unique<prometheus::Exposer>(
        std::vector<std::string>{"listening_ports", address, "num_threads", kThreads,
                                 "request_timeout_ms", kRequestTimeoutMs},
        &callbacks);
    // The exposer keeps only a weak pointer to the collectable; metrics_ holds the owning one,
    // without which the relay's families would vanish from the scrape.
    exposer_->RegisterCollectable(metrics_);
  }
  ~MetricsEndpoint() {
    // Stops the listener and waits for its threads first, so a request still being answered reads
    // the real progress and no callback runs once the pointer is cleared.
    exposer_.reset();
    healthzProgress.store(nullptr);
  }

 private:
  std::shared_ptr<RelayMetrics> metrics_;
  std::unique_ptr<prometheus::Exposer> exposer_;
};

// Defined where MetricsEndpoint is a complete type, so that delete runs its destructor.
void MetricsEndpointDeleter::operator()(MetricsEndpoint* endpoint) const { delete endpoint; }

Result<MetricsServer> serveMetrics(const std::string& address, RelayMode which,
                                   const RunningMode& mode, const RelayProgress& progress) {
  // The exposer's constructor throws when it cannot listen on the address, for instance because
  // the port is taken; the caller gets that as an error Status instead.
  try {
    return MetricsServer(new MetricsEndpoint(address, which, mode, progress));
  } catch (const std::exception& e) {
    return Status::Error("Cannot serve metrics on " + address + ": " + e.what());
  }
}

}  // namespace tandrel
