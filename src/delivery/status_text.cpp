/*
 * Builds pieces of status text; agoText passes its seconds, never below 0, through grouped.
 */
#include "delivery/status_text.h"

#include <algorithm>

namespace tandrel {

std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  // Working from the right keeps the remaining positions valid: 1234567 gets commas at 4, then 1.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

std::string agoText(const char* what, int64_t at, int64_t now) {
  if (at == 0) return std::string("no ") + what + " yet";
  return std::string("last ") + what + " " +
         grouped(static_cast<uint64_t>(std::max<int64_t>(0, now - at))) + " s ago";
}

}  // namespace tandrel
