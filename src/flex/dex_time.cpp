/*
 * Formats a time's wall-clock fields padded with zeros, so nine in the morning begins "09:".
 */
#include "flex/dex_time.h"

#include <fmt/format.h>

namespace tandrel {

std::string dexTime(ZonedTime t) {
  WallClock w = wallClock(t);
  return fmt::format("{:02d}:{:02d}:{:02d} {:02d}/{:02d}/{:04d}", w.hour, w.minute, w.second,
                     w.month, w.day, w.year);
}

}  // namespace tandrel
