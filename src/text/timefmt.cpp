#include "text/timefmt.h"

#include <fmt/format.h>

#include <ctime>

namespace tandrel {

std::string rfc3339Local(long long unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
}

namespace {

// Splits u into its whole part and the decimal fraction of `prec` digits,
// the fraction written without trailing zeros ("" when it is zero).
std::string withFraction(uint64_t u, int prec) {
  uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  std::string frac = prec ? fmt::format("{:0{}d}", u % scale, prec) : "";
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  std::string whole = std::to_string(u / scale);
  return frac.empty() ? whole : whole + "." + frac;
}

}  // namespace

std::string formatDuration(int64_t nanoseconds) {
  bool neg = nanoseconds < 0;
  uint64_t u = neg ? -static_cast<uint64_t>(nanoseconds) : static_cast<uint64_t>(nanoseconds);
  std::string out;
  if (u == 0) {
    out = "0s";
  } else if (u < 1000) {
    out = withFraction(u, 0) + "ns";
  } else if (u < 1000000) {
    out = withFraction(u, 3) + "µs";
  } else if (u < 1000000000) {
    out = withFraction(u, 6) + "ms";
  } else {
    uint64_t secondsPart = u % 60000000000ULL;
    uint64_t minutes = u / 60000000000ULL;
    out = withFraction(secondsPart, 9) + "s";
    if (minutes > 0) {
      out = std::to_string(minutes % 60) + "m" + out;
      if (minutes / 60 > 0) out = std::to_string(minutes / 60) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace tandrel
