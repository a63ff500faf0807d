/*
 * Builds waits that a stop token can end, and a group that counts and joins its threads. A group
 * thread runs its body, then lowers the count under the mutex that start and waitUntil also take;
 * its thread object stays in the vector until the destructor joins it.
 */
#include "base/stop.h"

#include <pthread.h>
#include <signal.h>

namespace tandrel {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

bool pauseUnlessStopped(std::stop_token stop, std::chrono::nanoseconds pause) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  // The predicate is never true, so a spurious wake-up resumes the wait.
  cv.wait_for(lock, stop, pause, [] { return false; });
  return !stop.stop_requested();
}

void Latch::set() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

bool Latch::waitFor(std::stop_token stop, std::chrono::nanoseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, stop, limit, [&] { return set_; });
}

void blockStopSignals() {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

const char* waitForStopSignal() {
  sigset_t set = stopSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

ThreadGroup::~ThreadGroup() {
  stop_.request_stop();
  // A thread may start another while the first ones are joined.
  for (;;) {
    // Joined outside the lock: an ending thread needs mu_ to lower running_, and would deadlock
    // with a join made under it.
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      threads.swap(threads_);
    }
    if (threads.empty()) return;
    for (auto& t : threads) t.join();
  }
}

void ThreadGroup::start(std::function<void(std::stop_token)> body) {
  std::lock_guard<std::mutex> lock(mu_);
  // Counted by the caller, not the new thread, so a waitUntil right after start already sees it.
  ++running_;
  threads_.emplace_back([this, body = std::move(body)] {
    body(stop_.get_token());
    std::lock_guard<std::mutex> ended(mu_);
    --running_;
    ended_.notify_all();
  });
}

bool ThreadGroup::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  return ended_.wait_until(lock, deadline, [&] { return running_ == 0; });
}

}  // namespace tandrel
