// Running an operation again until it succeeds.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "base/status.h"

namespace tandrel {

// Runs `f` until it succeeds, fails with a Status::Stop, or has run
// `attempts` times (at least once). Between runs it waits a random time in
// [sleep - sleep/2, 2*sleep - sleep/2), or what the failure asked for
// (Status::WaitAsked), logging "Retrying in <duration>", and multiplies the
// base `sleep` by `backoff`. Returns ok, the error
// wrapped in the Stop, or the last error. Once `stop` is requested no
// further run starts: the last error is returned.
Status retry(int attempts, std::chrono::nanoseconds sleep, int backoff,
             const std::function<Status()>& f, std::stop_token stop = {});

// The pause before an item whose delivery failed `failures` times is sent
// again (a kept file, a spooled item): one minute, doubling, at most fifteen.
std::chrono::nanoseconds resendPause(int failures);

}  // namespace tandrel
