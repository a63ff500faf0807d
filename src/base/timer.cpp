#include "base/timer.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/errno_text.h"
#include "base/log.h"
#include "base/thread_name.h"

namespace tandrel {

namespace detail {

using Clock = std::chrono::steady_clock;
using Queue = std::multimap<Clock::time_point, std::shared_ptr<TimerState>>;

struct TimerState {
  std::function<void()> callback;
  bool quick = false;                      // run on the service's thread
  std::optional<Queue::iterator> pending;  // guarded by the service's lock
};

}  // namespace detail

namespace {

using detail::Clock;
using detail::TimerState;

// One thread for the process keeps the armed timers in expiry order and
// hands each that falls due to a callback thread: an idle one left by an
// earlier callback, or a new one while there are fewer than kTimerThreads.
// It ends with the process: timers still armed then never expire.
class TimerService {
 public:
  TimerService() {
    pthread_attr_init(&callbackAttr_);
    pthread_attr_setstacksize(&callbackAttr_, kCallbackStack);
    service_ = std::thread([this] { run(); });
  }

  // Waits for the callbacks under way; those not yet started are dropped.
  ~TimerService() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      for (auto& [due, t] : queue_) t->pending.reset();
      queue_.clear();
      ready_.clear();
    }
    wake_.notify_all();
    work_.notify_all();
    service_.join();
    std::unique_lock<std::mutex> lock(mu_);
    threadEnded_.wait(lock, [&] { return threads_ == 0; });
    joinEndedLocked();
    pthread_attr_destroy(&callbackAttr_);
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
    nameThisThread("timers");
    // Expiries less than this apart are taken by one wake-up of the service:
    // a burst of files, each quiet for its 25 ms, costs far fewer switches,
    // and no timer runs early.
    prctl(PR_SET_TIMERSLACK, kSlack.count());
    std::deque<std::shared_ptr<TimerState>> quick;
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
      auto now = Clock::now();
      while (!queue_.empty() && queue_.begin()->first <= now) {
        auto first = queue_.begin();
        first->second->pending.reset();
        (first->second->quick ? quick : ready_).push_back(std::move(first->second));
        queue_.erase(first);
      }
      if (!quick.empty()) {
        // Outside the lock: a callback may arm a timer.
        lock.unlock();
        for (auto& t : quick) t->callback();
        quick.clear();
        lock.lock();
        continue;
      }
      // Out of threads (a process or service limit): the expiries wait,
      // rather than never run or end the process, and a start is tried
      // again a while later.
      auto retryAt = Clock::time_point::max();
      if (ready_.size() > idle_ && threads_ < kTimerThreads) {
        // The lock was let go meanwhile: look at everything afresh.
        if (startThreadLocked(lock)) continue;
        retryAt = now + kStartRetry;
      }
      for (size_t i = 0; i < std::min(ready_.size(), idle_); ++i) work_.notify_one();
      auto until = std::min(retryAt, queue_.empty() ? retryAt : queue_.begin()->first);
      if (until == Clock::time_point::max()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, until);
      }
    }
  }

  // Starting a thread costs more than the callback of a small file, so one
  // whose callback returned waits a while for the next expiry.
  bool startThreadLocked(std::unique_lock<std::mutex>& lock) {
    joinEndedLocked();
    ++threads_;
    lock.unlock();
    pthread_t thread;
    int err = pthread_create(&thread, &callbackAttr_, runCallbacks, this);
    lock.lock();
    if (err != 0) {
      --threads_;
      if (!starved_)
        tlog::error("Unable to start a timer's thread, trying again: {}", errnoText(err));
      starved_ = true;
      return false;
    }
    return true;
  }

  static void* runCallbacks(void* arg) {
    static_cast<TimerService*>(arg)->runCallbacks();
    return nullptr;
  }

  void runCallbacks() {
    nameThisThread("timer-cb");
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      ++idle_;
      bool got = work_.wait_for(lock, kIdleLinger, [&] { return !ready_.empty() || stopping_; });
      --idle_;
      if (!got || stopping_) break;
      std::shared_ptr<TimerState> due = std::move(ready_.front());
      ready_.pop_front();
      if (starved_) tlog::info("Timer threads start again");
      starved_ = false;
      // More waiting than idle threads to take them: the service may start
      // one, unless all are started (waking it then only costs a switch).
      if (ready_.size() > idle_ && threads_ < kTimerThreads) wake_.notify_one();
      lock.unlock();
      due->callback();
      due.reset();  // an idle thread keeps nothing of what its callback captured
      lock.lock();
    }
    --threads_;
    ended_.push_back(pthread_self());
    threadEnded_.notify_all();
  }

  // Threads whose callbacks returned for good have nothing left to do but
  // end; joining them takes no time.
  void joinEndedLocked() {
    for (pthread_t t : ended_) pthread_join(t, nullptr);
    ended_.clear();
  }

  static constexpr std::chrono::nanoseconds kSlack{std::chrono::milliseconds(1)};
  static constexpr std::chrono::seconds kStartRetry{1};
  static constexpr std::chrono::seconds kIdleLinger{5};
  // Small stacks are kept and reused by the C library; the default 8 MiB
  // ones are unmapped and mapped again for each callback.
  static constexpr size_t kCallbackStack = 512 * 1024;

  pthread_attr_t callbackAttr_;
  std::thread service_;
  std::mutex mu_;                                  // guards all that follows
  std::condition_variable wake_;                   // the service thread
  std::condition_variable work_;                   // the idle callback threads
  detail::Queue queue_;                            // armed timers
  std::deque<std::shared_ptr<TimerState>> ready_;  // expired, waiting for a thread
  size_t threads_ = 0;                             // callback threads, busy or idle
  size_t idle_ = 0;                                // callback threads waiting for an expiry
  bool starved_ = false;
  bool stopping_ = false;
  std::vector<pthread_t> ended_;  // callback threads that ended, to be joined
  std::condition_variable threadEnded_;
};

TimerService& service() {
  static TimerService s;
  return s;
}

}  // namespace

Timer::Timer(std::function<void()> callback, Runs runs)
    : state_(std::make_shared<TimerState>(
          TimerState{std::move(callback), runs == Runs::Quick, std::nullopt})) {}

bool Timer::reset(std::chrono::nanoseconds after) { return service().arm(state_, after); }

bool Timer::stop() { return service().disarm(*state_); }

}  // namespace tandrel
