// Stopping long-running threads: a pause that a stop request ends, a
// one-time signal that a stop request ends the wait for, and a group of
// threads that stop together.
//
// Every long-running thread of the relay belongs to a ThreadGroup and is
// handed the group's std::stop_token: its waits end when a stop is
// requested, and it returns soon after. The group tells whether all have
// returned within a time limit, and joins them when it ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace tandrel {

// Waits `pause`, or less once `stop` is requested; false when it was.
bool pauseUnlessStopped(std::stop_token stop, std::chrono::nanoseconds pause);

// Set once by one thread, waited for by others. Thread-safe.
class Latch {
 public:
  void set();
  // Waits until set, for `limit` at most, or less once `stop` is
  // requested; true when set.
  bool waitFor(std::stop_token stop, std::chrono::nanoseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool set_ = false;
};

// Blocks SIGTERM and SIGINT in the calling thread and in every thread it
// starts later: called first thing, so that only waitForStopSignal takes them.
void blockStopSignals();
// Waits for SIGTERM or SIGINT; returns its name.
const char* waitForStopSignal();

class ThreadGroup {
 public:
  ThreadGroup() = default;
  // Requests the stop and joins every thread.
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `body` with the group's stop token on a thread of its own. Any
  // thread may start one.
  void start(std::function<void(std::stop_token)> body);

  std::stop_token token() const { return stop_.get_token(); }
  void requestStop() { stop_.request_stop(); }

  // Waits until every thread started so far has returned, or `deadline`;
  // true when all have.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  std::stop_source stop_;
  std::mutex mu_;  // guards what follows
  std::condition_variable ended_;
  size_t running_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace tandrel
