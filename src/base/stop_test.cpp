/*
 * Checks that a stop or a set ends a wait early, and that a group counts and joins its threads.
 * Helper threads act after 50 ms while the test waits with a 10-minute limit: a return within one
 * minute shows that the event ended the wait, not the limit.
 */
#include "base/stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tandrel {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PauseUnlessStopped, ReturnsFalseAtOnceWhenStopped) {
  std::stop_source stop;
  EXPECT_TRUE(pauseUnlessStopped(stop.get_token(), 1ms));
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto start = Clock::now();
  EXPECT_FALSE(pauseUnlessStopped(stop.get_token(), 10min));
  EXPECT_LT(Clock::now() - start, 1min);
  stopper.join();
  EXPECT_FALSE(pauseUnlessStopped(stop.get_token(), 0ns));
}

TEST(Latch, WaitEndsWhenSetWhenTheLimitPassesOrAtAStop) {
  std::stop_source stop;
  Latch latch;
  EXPECT_FALSE(latch.waitFor(stop.get_token(), 1ms));
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    latch.set();
  });
  EXPECT_TRUE(latch.waitFor(stop.get_token(), 10min));
  setter.join();
  EXPECT_TRUE(latch.waitFor(stop.get_token(), 0ns)) << "stays set";

  // A new latch, since the first stays set and would end the wait before the stop.
  Latch never;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto start = Clock::now();
  EXPECT_FALSE(never.waitFor(stop.get_token(), 10min));
  EXPECT_LT(Clock::now() - start, 1min);
  stopper.join();
}

// The group tells whether its threads ended in time, and joins them all,
// also one started by another of its threads.
TEST(ThreadGroup, WaitsForItsThreadsWithinALimitAndJoinsThem) {
  // Declared outside the group's block, as its threads use both until the destructor has joined
  // them.
  std::atomic<int> ended{0};
  std::atomic<bool> release{false};
  {
    ThreadGroup group;
    group.start([&](std::stop_token stop) {
      while (pauseUnlessStopped(stop, 10min)) {
      }
      ++ended;
    });
    group.start([&](std::stop_token) {
      // The inner thread is counted before the outer one lowers its own count, so the group never
      // looks finished in between.
      group.start([&](std::stop_token) {
        while (!release) std::this_thread::sleep_for(1ms);
        ++ended;
      });
      ++ended;
    });
    // The first thread still waits for the stop and the inner one for `release`.
    EXPECT_FALSE(group.waitUntil(Clock::now() + 50ms));
    group.requestStop();
    EXPECT_FALSE(group.waitUntil(Clock::now() + 50ms)) << "one thread does not heed the stop";
    release = true;
    EXPECT_TRUE(group.waitUntil(Clock::now() + 1min));
    EXPECT_EQ(ended, 3);
  }
}

}  // namespace tandrel
