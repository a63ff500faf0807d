// One-shot timers. An expired timer runs its callback on a thread of its
// own (with a 512 KiB stack), so a slow callback never holds up another
// timer, up to kTimerThreads callbacks at once: beyond that, expired timers
// wait in order for a thread whose callback returned, and a burst of
// expiries never costs a thread each. A thread whose callback returned may
// run a later one. A callback starts at its expiry or up to a millisecond
// later, never earlier: expiries that close together share a wake-up. A
// quick callback, one that only hands something on and never waits, runs
// on the service's own thread instead, which spares a thread switch.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tandrel {

inline constexpr size_t kTimerThreads = 8;

namespace detail {
struct TimerState;
}

class Timer {
 public:
  enum class Runs { OnAThreadOfItsOwn, Quick };

  // A stopped timer; reset() arms it.
  explicit Timer(std::function<void()> callback, Runs runs = Runs::OnAThreadOfItsOwn);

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

}  // namespace tandrel
