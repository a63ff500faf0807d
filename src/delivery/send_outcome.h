// How a send worker judges one answer of the cloud service: delivered, to be
// tried again, or refused.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tandrel {

// The longest wait a Retry-After header can impose on an item's attempts.
inline constexpr std::chrono::minutes kLongestRetryAfter{15};

// What one answer of the cloud service says of the item it answered.
enum class Verdict {
  Delivered,  // below 400
  TryAgain,   // 500 and above, 408 and 429: the service failed, timed out waiting or is too busy
  Refused,    // any other 4xx: no further attempt
};

struct Answer {
  long status = 0;
  Verdict verdict = Verdict::Delivered;
  // For 408 and 429: the wait their Retry-After asks for, through the test
  // time scale; absent when it asks for none (the usual backoff applies).
  std::optional<std::chrono::nanoseconds> wait;
};

// The one rule for the service's answers. Logs the line that goes with each
// (none for a refusal: its text ends the attempts).
Answer classifyAnswer(long status, const std::string& retryAfter = "");

// What an attempt that got `answer` gives retry(): ok when delivered; a
// Stop of "[ERROR - 13] ..." when refused; otherwise "[ERROR - 12] ...",
// waiting what the service asked for.
Status attemptStatus(const Answer& answer);

// The wait a Retry-After value (delta-seconds or an HTTP date) asks for at
// `now`, at most kLongestRetryAfter. Absent when it is unusable or asks for
// no wait at all (0, a date that has passed): the usual backoff then applies.
std::optional<std::chrono::seconds> retryAfterWait(std::string_view value, std::time_t now);

}  // namespace tandrel
