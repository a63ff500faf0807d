// Stopping long-running threads: a pause that a stop request ends, a
// one-time signal that a stop request ends the wait for, and a group of
// threads that stop together.
//
// Every long-running thread of the relay belongs to a ThreadGroup and is
// handed the group's std::stop_token: its waits end when a stop is
// requested, and it returns soon after. The group tells whether all have
// returned within a time limit, and joins them when it ends.
//
// The relay's group holds the send workers, the heartbeat, the notices to
// systemd and every thread a mode starts. A thread that serves one object
// is in a group that object holds, which stops and joins it when the
// object goes: the WebSocket client's reader (the client ends with the
// acknowledgement worker, a thread of the relay's group), the database
// call watch (with its client, which database mode keeps until the
// relay's threads have ended), the file-events loop (with its watch, on a
// thread of the relay's group; the notifier's close ends the loop), file
// mode's hand-over (with the intake, a thread of the relay's group) and the
// log tidier (with the log file's writer, which the entry point keeps
// until the relay has stopped, so that the last lines are written).
//
// Not in a group, and why:
// - The timer service (base/timer.h) serves the whole process: its
//   thread and its callback threads (at most kTimerThreads; made with
//   pthread_create for a stack size that std::thread cannot set) end with
//   the process, which waits for the callbacks under way when it returns
//   from main. What they run is their owners' business: file mode's watch
//   stops its timers, whose callbacks only queue a file for the intake,
//   and waits for the files of the run under way before it returns; the
//   acknowledgement batcher's timers only post on a queue
//   they hold a share of, and give up waiting for room in it once the
//   batcher ends.
// - The metrics endpoint's threads are civetweb's, inside prometheus-cpp's
//   exposer, which takes no stop token: the exposer's destructor stops and
//   joins them, after the relay's group has ended.
// - The libraries' own: libcurl's name lookup (a thread per lookup, left
//   to end on its own when its transfer gives up first) and Asio's (one
//   per WebSocket connection, joined when the connection goes).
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
