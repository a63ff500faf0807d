/*
 * Scales pauses by a factor read once per process, and doubles a pause with each further failure
 * up to a limit.
 */
#include "base/time_scale.h"

#include <algorithm>
#include <cstdlib>

namespace tandrel {

double parseTimeScale(const char* text) {
  if (!text || !*text) return 1;
  char* end = nullptr;
  double scale = std::strtod(text, &end);
  // Trailing text, NaN and values outside (0, 1] count as 1: "0.5" gives 0.5, "0.5s" gives 1.
  if (*end != '\0' || !(scale > 0 && scale <= 1)) return 1;
  return scale;
}

std::chrono::nanoseconds scaledPause(std::chrono::nanoseconds pause) {
  static const double scale = testTimeScale();
  return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(pause.count()) * scale));
}

std::chrono::nanoseconds growingPause(int failures, std::chrono::nanoseconds first,
                                      std::chrono::nanoseconds longest) {
  auto pause = first;
  // With 1 s first and 5 s longest, four failures give 8 s, cut to 5 s.
  for (int n = 1; n < failures && pause.count() > 0 && pause < longest; ++n) pause *= 2;
  return std::min(pause, longest);
}

}  // namespace tandrel
