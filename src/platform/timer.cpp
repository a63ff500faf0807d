#include "platform/timer.h"

#include <pthread.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/channel.h"
#include "platform/files.h"
#include "platform/log.h"

namespace detail {

using Clock = std::chrono::steady_clock;
using Queue = std::multimap<Clock::time_point, std::shared_ptr<TimerState>>;

struct TimerState {
  std::function<void()> callback;
  std::optional<Queue::iterator> pending;  // guarded by the service's lock
};

}  // namespace detail

namespace {

using detail::Clock;
using detail::TimerState;

// One thread for the process keeps the armed timers in expiry order and
// runs each callback that falls due on a thread of its own: an idle one
// left by an earlier callback, or a new one.
class TimerService {
 public:
  TimerService() {
    pthread_attr_init(&callbackAttr_);
    pthread_attr_setdetachstate(&callbackAttr_, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&callbackAttr_, kCallbackStack);
    std::thread([this] { run(); }).detach();
  }

  bool arm(const std::shared_ptr<TimerState>& t, std::chrono::nanoseconds after) {
    auto due = Clock::now() + after;
    std::lock_guard<std::mutex> lock(mu_);
    bool wasArmed = disarmLocked(*t);
    t->pending = queue_.emplace(due, t);
    // The service sleeps until the earliest expiry; only a new earliest one
    // needs to wake it.
    if (*t->pending == queue_.begin()) wake_.notify_one();
    return wasArmed;
  }

  bool disarm(TimerState& t) {
    std::lock_guard<std::mutex> lock(mu_);
    return disarmLocked(t);
  }

 private:
  bool disarmLocked(TimerState& t) {
    if (!t.pending) return false;
    queue_.erase(*t.pending);
    t.pending.reset();
    return true;
  }

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (first->first > Clock::now()) {
        // A copy: the entry may be erased while the lock is released.
        const Clock::time_point deadline = first->first;
        wake_.wait_until(lock, deadline);
        continue;
      }
      std::shared_ptr<TimerState> due = first->second;
      queue_.erase(first);
      due->pending.reset();
      lock.unlock();
      bool started = start(due);
      lock.lock();
      // Out of threads (a process or service limit): the callback runs once
      // one is free again, rather than never or with the process ended.
      if (!started && !due->pending) due->pending = queue_.emplace(Clock::now() + kStartRetry, due);
    }
  }

  // A callback thread that is done waits a while for the next expiry:
  // starting a thread costs more than the callback of a small file.
  bool start(const std::shared_ptr<TimerState>& due) {
    int err = idleThreads_.tryPut(due) ? 0 : startThread(due);
    if (err != 0) {
      if (!starved_)
        tlog::error("Unable to start a timer's thread, trying again: {}", errnoText(err));
      starved_ = true;
      return false;
    }
    if (starved_) tlog::info("Timer threads start again");
    starved_ = false;
    return true;
  }

  // 0, or the error of pthread_create.
  int startThread(const std::shared_ptr<TimerState>& due) {
    auto* arg = new Start{this, due};
    pthread_t thread;
    int err = pthread_create(&thread, &callbackAttr_, runCallbacks, arg);
    if (err != 0) delete arg;
    return err;
  }

  struct Start {
    TimerService* service;
    std::shared_ptr<TimerState> due;
  };

  static void* runCallbacks(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    TimerService* service = start->service;
    std::shared_ptr<TimerState> due = std::move(start->due);
    while (due) {
      due->callback();
      due.reset();  // an idle thread keeps nothing of what its callback captured
      due = service->idleThreads_.takeFor(kIdleLinger).value_or(nullptr);
    }
    return nullptr;
  }

  static constexpr std::chrono::seconds kStartRetry{1};
  static constexpr std::chrono::seconds kIdleLinger{5};
  // Small stacks are kept and reused by the C library; the default 8 MiB
  // ones are unmapped and mapped again for each callback.
  static constexpr size_t kCallbackStack = 512 * 1024;

  pthread_attr_t callbackAttr_;
  std::mutex mu_;
  std::condition_variable wake_;
  detail::Queue queue_;
  bool starved_ = false;  // only the service thread uses it
  // Hands an expiry to a thread whose callback returned, while it waits.
  Channel<std::shared_ptr<TimerState>> idleThreads_;
};

TimerService& service() {
  static auto* s = new TimerService();  // lives as long as the process
  return *s;
}

}  // namespace

Timer::Timer(std::function<void()> callback)
    : state_(std::make_shared<TimerState>(TimerState{std::move(callback), std::nullopt})) {}

bool Timer::reset(std::chrono::nanoseconds after) { return service().arm(state_, after); }

bool Timer::stop() { return service().disarm(*state_); }
