#include "delivery/polls.h"

#include <ctime>

namespace tandrel {

void pollEnded(PollCounters& counters, SteadyTime started, bool ok) {
  counters.polls.fetch_add(1);
  if (!ok) counters.failed.fetch_add(1);
  counters.duration.observe(std::chrono::steady_clock::now() - started);
  counters.last.store(static_cast<int64_t>(time(nullptr)));
}

void addPollMetrics(const PollCounters& counters, ModeMetrics& out) {
  const auto polls = static_cast<double>(counters.polls.load());
  const auto failed = static_cast<double>(counters.failed.load());
  out.own.push_back(
      {"tandrel_polls_total",
       "Polls of the database or the Flex server; failed: a query of the poll failed.",
       MetricKind::Counter,
       {valueSample(polls - failed, {out.mode, {"result", "ok"}}),
        valueSample(failed, {out.mode, {"result", "failed"}})}});
  out.own.push_back({"tandrel_poll_duration_seconds",
                     "Time a poll took, its hand-overs included.",
                     MetricKind::Histogram,
                     {histogramSample(counters.duration, {out.mode})}});
  out.own.push_back({"tandrel_last_poll_timestamp_seconds",
                     "Unix time of the last poll; 0 before the first.",
                     MetricKind::Gauge,
                     {valueSample(counters.last)}});
}

}  // namespace tandrel
