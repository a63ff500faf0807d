// The polls of a mode that polls (the database, the Flex server): counted
// by its poll loop, shown on /metrics.
#pragma once

#include <atomic>
#include <cstdint>

#include "delivery/mode_metrics.h"
#include "delivery/progress.h"

namespace tandrel {

// A poll with a query that failed counts as failed.
struct PollCounters {
  std::atomic<uint64_t> polls{0};
  std::atomic<uint64_t> failed{0};
  DurationHistogram duration;
  std::atomic<int64_t> last{0};  // Unix seconds; 0 before the first
};

// A poll that began at `started` has ended, `ok` when each query answered.
void pollEnded(PollCounters& counters, SteadyTime started, bool ok);

// The families of the polls: their count by result, their duration and the
// time of the last one.
void addPollMetrics(const PollCounters& counters, ModeMetrics& out);

}  // namespace tandrel
