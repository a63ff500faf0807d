#include "delivery/progress.h"

#include <string>

#include "base/time_scale.h"
#include "text/timefmt.h"

namespace tandrel {

namespace {

// Whole milliseconds are exact enough for a reason people read.
std::string shown(int64_t nanoseconds) {
  return formatDuration(nanoseconds - nanoseconds % 1000000);
}

}  // namespace

int64_t steadyNanos(SteadyTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void DurationHistogram::observe(std::chrono::nanoseconds took) {
  const double seconds = std::chrono::duration<double>(took).count();
  // A bound belongs to its own bucket. A time above the last bound ends at index
  // std::size(kDurationBounds), so counts needs one entry more than there are bounds.
  size_t bucket = 0;
  while (bucket < std::size(kDurationBounds) && seconds > kDurationBounds[bucket]) ++bucket;
  counts[bucket].fetch_add(1);
  sumMicros.fetch_add(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
}

void cycleCompleted(RelayProgress& progress, std::chrono::nanoseconds bound) {
  // The time first: a reader that sees the bound sees a time that fits it.
  progress.cycledAt.store(steadyNanos(std::chrono::steady_clock::now()));
  progress.cycleBound.store(bound.count());
}

std::chrono::nanoseconds cycleBound(std::chrono::nanoseconds interval) {
  return interval + scaledPause(kCycleAllowance);
}

Status progressCheck(const RelayProgress& progress, SteadyTime now) {
  const int64_t at = steadyNanos(now);
  const int64_t bound = progress.cycleBound.load();
  if (bound > 0) {
    const int64_t quiet = at - progress.cycledAt.load();
    if (quiet > bound && progress.held.load() == 0) {
      return Status::Error("the mode's loop has completed no cycle for " + shown(quiet));
    }
  }
  const int64_t limit = scaledPause(kNoProgressLimit).count();
  for (size_t i = 0; i < progress.senders.size(); ++i) {
    const int64_t since = progress.senders[i].since.load();
    if (since != 0 && at - since > limit) {
      return Status::Error("send worker " + std::to_string(i + 1) + " has made no progress for " +
                           shown(at - since));
    }
  }
  return Status();
}

Status stateCheck(const RelayProgress& progress) {
  std::string unsafe;
  const int64_t held = progress.held.load();
  if (progress.spoolWrites.failing() || held > 0) {
    unsafe = "the spool cannot be written, " + std::to_string(held) +
             (held == 1 ? " item" : " items") + " held in memory";
  }
  if (progress.checkpointSaves.failing()) {
    unsafe += (unsafe.empty() ? "" : ", ") + std::string("the database checkpoint cannot be saved");
  }
  return unsafe.empty() ? Status() : Status::Error(unsafe);
}

}  // namespace tandrel
