#include "delivery/retry.h"

#include <mutex>
#include <random>

#include "base/log.h"
#include "base/stop.h"
#include "base/time_scale.h"
#include "text/timefmt.h"

namespace tandrel {

namespace {

// Uniform in [0, bound), 0 for an empty range. One generator for the
// process, so it is locked.
int64_t randomBelow(int64_t bound) {
  if (bound <= 0) return 0;
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_int_distribution<int64_t>(0, bound - 1)(gen);
}

}  // namespace

Status retry(int attempts, std::chrono::nanoseconds sleep, int backoff,
             const std::function<Status()>& f, std::stop_token stop) {
  for (;;) {
    Status st = f();
    if (st.ok()) return st;
    if (st.isStop()) return st.unwrapStop();
    if (--attempts <= 0 || stop.stop_requested()) return st;
    int64_t base = sleep.count();
    int64_t wait = st.waitAsked() ? st.waitAsked()->count() : base + randomBelow(base) - base / 2;
    tlog::info("Retrying in {}", formatDuration(wait));
    if (!pauseUnlessStopped(stop, std::chrono::nanoseconds(wait))) return st;
    sleep *= backoff;
  }
}

std::chrono::nanoseconds resendPause(int failures) {
  using std::chrono::minutes;
  return scaledPause(growingPause(failures, minutes(1), minutes(15)));
}

}  // namespace tandrel
