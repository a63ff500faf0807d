// Instants that carry the UTC offset of the zone they were read in, so their
// wall-clock time can be written later on any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace tandrel {

struct ZonedTime {
  int64_t unixSeconds = 0;
  int32_t utcOffset = 0;  // seconds east of UTC
};

// The broken-down wall-clock time of a ZonedTime in its own zone.
struct WallClock {
  int year, month, day, hour, minute, second;  // month and day from 1
};

// `unixSeconds` in the host's local time zone.
ZonedTime localTime(int64_t unixSeconds);
ZonedTime localNow();
// The same time of day on the previous date, in the host's local zone.
ZonedTime previousDayLocal(int64_t unixSeconds);
WallClock wallClock(ZonedTime t);

// A moment the host's local clock is set back (daylight saving time ends):
// from `at` on, the local readings of the `repeated` seconds before it come
// again.
struct FallBack {
  int64_t at = 0;        // the first second of the new offset, Unix seconds
  int64_t repeated = 0;  // how far the local clock goes back, seconds
  bool operator==(const FallBack&) const = default;
};

// The fall-backs of the host's local time zone in (from, to].
std::vector<FallBack> localFallBacks(int64_t from, int64_t to);

}  // namespace tandrel
