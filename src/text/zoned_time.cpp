#include "text/zoned_time.h"

#include <algorithm>
#include <ctime>

namespace tandrel {

ZonedTime localTime(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  return ZonedTime{unixSeconds, static_cast<int32_t>(tm.tm_gmtoff)};
}

ZonedTime localNow() { return localTime(static_cast<int64_t>(std::time(nullptr))); }

ZonedTime previousDayLocal(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  tm.tm_mday -= 1;
  tm.tm_isdst = -1;  // the previous date may lie on the other side of a change
  return localTime(static_cast<int64_t>(mktime(&tm)));
}

WallClock wallClock(ZonedTime t) {
  time_t shifted = static_cast<time_t>(t.unixSeconds + t.utcOffset);
  struct tm tm {};
  gmtime_r(&shifted, &tm);
  return WallClock{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// No zone changes its offset twice within a day: two readings a day apart
// or less that differ enclose exactly one change, found by halving.
std::vector<FallBack> localFallBacks(int64_t from, int64_t to) {
  constexpr int64_t kDay = 24 * 3600;
  std::vector<FallBack> found;
  for (int64_t lo = from; lo < to;) {
    const int64_t hi = std::min(to, lo + kDay);
    const int32_t before = localTime(lo).utcOffset;
    const int32_t after = localTime(hi).utcOffset;
    if (after < before) {
      int64_t last = lo, first = hi;  // the last second of the old offset, the first of the new
      while (first - last > 1) {
        const int64_t mid = last + (first - last) / 2;
        (localTime(mid).utcOffset == before ? last : first) = mid;
      }
      found.push_back(FallBack{first, before - after});
    }
    lo = hi;
  }
  return found;
}

}  // namespace tandrel
