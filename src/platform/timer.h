// One-shot timers. An expired timer runs its callback on a thread of its
// own (with a 512 KiB stack), so a slow callback never holds up another
// timer. A thread whose callback returned may run a later one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace detail {
struct TimerState;
}

class Timer {
 public:
  // A stopped timer; reset() arms it.
  explicit Timer(std::function<void()> callback);

  // Arms the timer to expire `after` from now; an armed timer has its
  // expiry moved. True when it was armed. After an expiry the timer can be
  // armed again and then runs its callback once more.
  bool reset(std::chrono::nanoseconds after);

  // Disarms the timer. True when this prevented an expiry; false when it
  // was not armed (stopped, or its callback already started).
  bool stop();

  // Dropping the handle does not disarm the timer: an armed timer still
  // expires, as its owner may let go of it while the expiry is due.

 private:
  std::shared_ptr<detail::TimerState> state_;
};
