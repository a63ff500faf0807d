// How far the relay's long-running loops have come. The send workers and
// the mode's loop write it; whoever tells how the relay is (systemd, the
// heartbeat) reads it. Plain atomics, so a writer never waits for a reader.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "base/episode.h"
#include "base/status.h"

namespace tandrel {

// An attempt that moves no byte for this long fails as a lost connection
// would (through the test time scale).
inline constexpr std::chrono::minutes kNoProgressLimit{2};

// What a mode's cycle may take beyond its own interval: its hand-overs wait
// for send workers, whose attempts may each go kNoProgressLimit without
// progress before they are given up.
inline constexpr std::chrono::minutes kCycleAllowance{5};

using SteadyTime = std::chrono::steady_clock::time_point;

struct SendProgress {
  // Since when (steady clock, in nanoseconds) the worker's current item has
  // moved no new byte and had no answer from the service; 0 while the
  // worker waits for an item.
  std::atomic<int64_t> since{0};
};

enum class CloudSeen { NotYet, Answering, Silent };

// The upper bounds (seconds) of the buckets of the durations kept:
// deliveries and polls.
inline constexpr double kDurationBounds[] = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};

struct DurationHistogram {
  // One count per bound, and the last for what lies above all of them.
  std::array<std::atomic<uint64_t>, std::size(kDurationBounds) + 1> counts{};
  std::atomic<uint64_t> sumMicros{0};

  void observe(std::chrono::nanoseconds took);
};

// A count its owner keeps current (items waiting, entries remembered);
// owners take a pointer to it, null where nobody reads it.
using Gauge = std::atomic<int64_t>;

struct RelayProgress {
  explicit RelayProgress(size_t workers) : senders(workers) {}

  std::vector<SendProgress> senders;  // one per send worker
  // The mode's loop: when it last completed a cycle (or looked at its
  // events), and how long it may then go without another; 0 until the
  // loop reports for the first time.
  std::atomic<int64_t> cycledAt{0};
  std::atomic<int64_t> cycleBound{0};

  // Items by how their delivery ended, and attempts after an item's first.
  std::atomic<uint64_t> delivered{0};
  std::atomic<uint64_t> failed{0};   // attempts used up or no answer; kept ones too
  std::atomic<uint64_t> refused{0};  // a 4xx but 408 and 429, wherever the item is kept
  std::atomic<uint64_t> retried{0};
  DurationHistogram latency;  // from the hand-over to the service's answer
  // Unix seconds; 0 before the first.
  std::atomic<int64_t> lastDelivery{0};
  std::atomic<int64_t> lastHeartbeat{0};
  std::atomic<CloudSeen> cloud{CloudSeen::NotYet};

  // Items in the spool of a mode that keeps one. What else a mode counts
  // (its polls, rows, answers, kept files...) is its own.
  Gauge spooled{0};
  // Entries of the caches that keep what was sent from being sent again.
  Gauge cacheEntries{0};

  // Writes to the state directory (its disk full, or not writable): the
  // spool's, and the database checkpoint's. While the spool cannot be
  // written, items that need it stay with their send workers, `held` of
  // them, and are not settled.
  FailureEpisode spoolWrites;
  FailureEpisode checkpointSaves;
  Gauge held{0};

  // Rows, positions, answers, files and acknowledgements not sent again.
  std::atomic<uint64_t> duplicates{0};
  // State records (spooled items, the checkpoint, acknowledgements,
  // comments) found damaged when read, and set aside unused.
  std::atomic<uint64_t> damagedRecords{0};
};

int64_t steadyNanos(SteadyTime t);

// The mode's loop completed a cycle; the next one ends within `bound`.
void cycleCompleted(RelayProgress& progress, std::chrono::nanoseconds bound);

// A mode whose cycles begin `interval` apart ends each within this.
std::chrono::nanoseconds cycleBound(std::chrono::nanoseconds interval);

// Whether the relay makes progress at `now`: its mode's loop has completed a
// cycle within its bound, and no send worker has gone without progress past
// kNoProgressLimit. The error says what is stuck. A loop that waits for send
// workers that hold items is not stuck: they wait for the disk or the
// service, and a restart would mend neither.
Status progressCheck(const RelayProgress& progress, SteadyTime now);

// Whether what the relay holds is safe on disk: the error says what of the
// state directory cannot be written.
Status stateCheck(const RelayProgress& progress);

}  // namespace tandrel
