// Time texts: RFC 3339 local time and Go-style durations.
#pragma once

#include <cstdint>
#include <string>

namespace tandrel {

// "2024-05-01T13:45:00+02:00" (or "...Z" in UTC), local zone, no fractions.
std::string rfc3339Local(long long unixSeconds);

// A duration in nanoseconds as "0s", "50ms", "62.5ms", "1.5s", "1m2.5s".
std::string formatDuration(int64_t nanoseconds);

}  // namespace tandrel
