// The date-and-time text the DataExchange server reads in queries and
// comments: "14:03:07 05/21/2024" (24-hour clock, month/day/year).
#pragma once

#include <string>

#include "text/zoned_time.h"

namespace tandrel {

// The wall-clock time of `t` in its own zone.
std::string dexTime(ZonedTime t);

}  // namespace tandrel
