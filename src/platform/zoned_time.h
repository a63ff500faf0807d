// Instants that carry the UTC offset of the zone they were read in, so their
// wall-clock time can be written later on any thread.
#pragma once

#include <cstdint>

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

}  // namespace tandrel
