#include "database/poll_window.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/log.h"
#include "text/timefmt.h"
#include "text/zoned_time.h"

namespace tandrel {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int64_t kNanos = 1'000'000'000;
constexpr int64_t kDay = 24 * 3600;

int64_t floorSeconds(int64_t nanos) {
  return std::chrono::floor<seconds>(nanoseconds(nanos)).count();
}

// To the nearest second, as a duration text: "2h0m0s". The two clocks are
// read one after the other, so a step measures a little more or less.
std::string secondsText(int64_t nanos) {
  const seconds whole = std::chrono::round<seconds>(nanoseconds(nanos));
  return formatDuration(std::chrono::duration_cast<nanoseconds>(whole).count());
}

}  // namespace

ClockReading readClocks() {
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  const auto steady = std::chrono::steady_clock::now().time_since_epoch();
  return ClockReading{std::chrono::duration_cast<nanoseconds>(wall).count(),
                      std::chrono::duration_cast<nanoseconds>(steady).count()};
}

WindowClock startWindowClock(ClockReading now) { return WindowClock{now, now.wall}; }

WindowClock advanceWindowClock(const WindowClock& clock, ClockReading now) {
  const int64_t passed = now.steady - clock.read.steady;
  return WindowClock{now, std::min(now.wall, clock.time + passed)};
}

int64_t windowSeconds(const WindowClock& clock) { return floorSeconds(clock.time); }

int64_t wallSeconds(const WindowClock& clock) { return floorSeconds(clock.read.wall); }

void reportClockStep(const WindowClock& before, const WindowClock& after) {
  const int64_t step =
      (after.read.wall - after.read.steady) - (before.read.wall - before.read.steady);
  if (std::llabs(step) < kNanos) return;
  const int64_t lag = after.read.wall - after.time;
  const std::string window =
      lag >= kNanos ? fmt::format(
                          "the poll window keeps to the time that really passed, {} behind "
                          "the clock",
                          secondsText(lag))
                    : "the poll window follows the clock";
  tlog::warning("The system clock moved {} by {}; {}", step > 0 ? "ahead" : "back",
                secondsText(std::llabs(step)), window);
}

int64_t referenceTime(int64_t windowStart, int64_t timeOffset, int64_t now) {
  const int64_t reference = windowStart - timeOffset;
  int64_t earliest = reference;
  for (const FallBack& back : localFallBacks(reference, now)) {
    earliest = std::min(earliest, back.at - back.repeated - 1);
  }
  return earliest;
}

std::chrono::seconds rowRetention(const TandrelConfigDatabaseMode& database, int64_t lagSeconds,
                                  int64_t now) {
  const int64_t interval = database.PollingInterval;
  const int64_t offset = std::max<int64_t>(0, database.TimeOffset.value_or(0));
  // A minute to spare for the queries and the hand-over between two polls.
  const int64_t base = std::max(4 * interval, 2 * interval + offset + 60);
  // A row seen in the hour before a fall-back comes again in the hour after
  // it; one first seen after it may be stamped in the first pass.
  int64_t repeated = 0;
  for (const FallBack& back : localFallBacks(now - kDay, now + kDay + base)) {
    if (now >= back.at - back.repeated - base && now <= back.at + back.repeated) {
      repeated = std::max(repeated, back.repeated);
    }
  }
  return std::chrono::seconds(base + std::max<int64_t>(0, lagSeconds) + repeated);
}

}  // namespace tandrel
