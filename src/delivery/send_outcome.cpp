#include "delivery/send_outcome.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/log.h"
#include "base/time_scale.h"
#include "config/error_texts.h"
#include "net/http_client.h"

namespace tandrel {

namespace {

std::optional<int64_t> askedSeconds(std::string_view value, std::time_t now) {
  if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos) {
    uint64_t seconds = 0;
    auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (err == std::errc::result_out_of_range) return INT64_MAX;
    return static_cast<int64_t>(std::min<uint64_t>(seconds, INT64_MAX));
  }
  auto at = parseHttpDate(std::string(value));
  if (!at) return std::nullopt;
  return static_cast<int64_t>(*at) - static_cast<int64_t>(now);
}

}  // namespace

std::optional<std::chrono::seconds> retryAfterWait(std::string_view value, std::time_t now) {
  auto seconds = askedSeconds(value, now);
  if (!seconds || *seconds <= 0) return std::nullopt;
  return std::min(std::chrono::seconds(*seconds),
                  std::chrono::duration_cast<std::chrono::seconds>(kLongestRetryAfter));
}

Answer classifyAnswer(long status, const std::string& retryAfter) {
  if (status < 400) {
    tlog::info("Sent with HTTP code: {}", status);
    return {status, Verdict::Delivered, std::nullopt};
  }
  // The service timed out waiting, or is too busy: another attempt may go.
  const bool busy = status == 408 || status == 429;
  if (status < 500 && !busy) return {status, Verdict::Refused, std::nullopt};
  tlog::error(kError12ServerError, status);
  Answer again{status, Verdict::TryAgain, std::nullopt};
  // A server error keeps its own backoff, whatever it asks for.
  if (busy) {
    if (auto wait = retryAfterWait(retryAfter, std::time(nullptr))) again.wait = scaledPause(*wait);
  }
  return again;
}

Status attemptStatus(const Answer& answer) {
  switch (answer.verdict) {
    case Verdict::Delivered: return Status();
    case Verdict::Refused:
      return Status::Stop(Status::Error(fmt::format(kError13ClientError, answer.status)));
    case Verdict::TryAgain: break;
  }
  Status failed = Status::Error(fmt::format(kError12ServerError, answer.status));
  return answer.wait ? Status::WaitAsked(failed, *answer.wait) : failed;
}

}  // namespace tandrel
