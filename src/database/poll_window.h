// Where each database poll's window starts and the reference time its
// queries compare the rows' stamps with, when the relay's clock steps (NTP)
// or its local time repeats an hour (daylight saving time ends). The rows
// are stamped by the database's clock, which need not step with the
// relay's, and often in local time without a zone.
#pragma once

#include <chrono>
#include <cstdint>

#include "config/config.h"

namespace tandrel {

// Both clocks, read one after the other.
struct ClockReading {
  int64_t wall = 0;    // the system clock, nanoseconds since the epoch
  int64_t steady = 0;  // the monotonic clock, nanoseconds
};
ClockReading readClocks();

// The time the poll window keeps to.
struct WindowClock {
  ClockReading read;  // the reading it last moved with
  int64_t time = 0;   // nanoseconds since the epoch
};

// A window clock at the wall clock's time.
WindowClock startWindowClock(ClockReading now);

// The wall clock's time, but no further ahead of `clock` than the monotonic
// time passed since its reading: after the wall clock steps forward the
// window keeps to the time that really passed, so rows stamped meanwhile by
// a database clock that did not step are still read; after a step back it
// follows the wall clock at once (the rows it reads again are the cache's
// to drop).
WindowClock advanceWindowClock(const WindowClock& clock, ClockReading now);

// The window clock's time, and the wall clock's at its reading, in whole
// Unix seconds.
int64_t windowSeconds(const WindowClock& clock);
int64_t wallSeconds(const WindowClock& clock);

// One warning when the wall clock stepped between the two readings.
void reportClockStep(const WindowClock& before, const WindowClock& after);

// The reference time of a poll that reads the rows since `windowStart`
// (Unix seconds) and runs at `now`: `windowStart` less `timeOffset`; where
// the local clock was set back in between, one second before the repeated
// local readings began the first time, so a row stamped in local time in
// the repeated hour is read (the rows of its first pass come again, for the
// cache to drop).
int64_t referenceTime(int64_t windowStart, int64_t timeOffset, int64_t now);

// How long the cache keeps a row seen at `now`: four polling intervals, and
// at least as long as later polls may read it again. Each window reaches
// back over the previous poll and Database.TimeOffset; `lagSeconds` further
// while the wall clock is ahead of the window clock; and across a fall-back
// over the repeated hour, until local time has passed the row a second time.
std::chrono::seconds rowRetention(const TandrelConfigDatabaseMode& database, int64_t lagSeconds,
                                  int64_t now);

}  // namespace tandrel
