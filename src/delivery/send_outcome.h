// How a send worker judges one answer of the cloud service.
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

// Below 400 delivered; 500 and above worth another attempt, and so are 408
// and 429 (the service timed out waiting, or is too busy), after the wait
// that `retryAfter` asks for when it asks for one (Status::WaitAsked,
// through the test time scale); any other 4xx refused for good (a Stop).
// Logs the line that goes with each.
Status classifyStatus(long status, const std::string& retryAfter = "");

// Whether an answer of `status` refuses the item for good: a 4xx other
// than 408 and 429.
bool isRefusal(long status);

// The wait a Retry-After value (delta-seconds or an HTTP date) asks for at
// `now`, at most kLongestRetryAfter. Absent when it is unusable or asks for
// no wait at all (0, a date that has passed): the usual backoff then applies.
std::optional<std::chrono::seconds> retryAfterWait(std::string_view value, std::time_t now);

}  // namespace tandrel
