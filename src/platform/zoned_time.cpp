/*
 * Takes the UTC offset from the C library in localTime(), so wallClock() works from the stored
 * pair alone.
 */
#include "platform/zoned_time.h"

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
  // Day 0 is allowed: mktime normalizes it, turning 1 March into February's last day.
  tm.tm_mday -= 1;
  tm.tm_isdst = -1;  // the previous date may lie on the other side of a change
  return localTime(static_cast<int64_t>(mktime(&tm)));
}

WallClock wallClock(ZonedTime t) {
  // With the offset added first, gmtime_r yields local fields: 0 with offset 3600 reads 01:00.
  time_t shifted = static_cast<time_t>(t.unixSeconds + t.utcOffset);
  struct tm tm {};
  gmtime_r(&shifted, &tm);
  return WallClock{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace tandrel
