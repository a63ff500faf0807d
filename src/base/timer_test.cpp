#include "base/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tandrel {

using namespace std::chrono_literals;

namespace {

// Counts callback runs and lets a test wait for a number of them. Callbacks
// hold it by shared pointer, so it outlives a callback still returning.
struct Counter {
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  std::thread::id lastThread;

  bool waitFor(int n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, 10s, [&] { return runs >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mu);
    return runs;
  }
};

std::function<void()> counting(const std::shared_ptr<Counter>& c) {
  return [c] {
    std::lock_guard<std::mutex> lock(c->mu);
    ++c->runs;
    c->lastThread = std::this_thread::get_id();
    c->cv.notify_all();
  };
}

}  // namespace

TEST(Timer, StartsStoppedAndFiresOnAThreadOfItsOwn) {
  auto c = std::make_shared<Counter>();
  Timer t(counting(c));
  EXPECT_FALSE(t.stop());
  EXPECT_FALSE(t.reset(1ms));
  ASSERT_TRUE(c->waitFor(1));
  EXPECT_NE(c->lastThread, std::this_thread::get_id());
  EXPECT_FALSE(t.stop());  // already expired
}

TEST(Timer, ResetMovesTheExpiryOfAnArmedTimer) {
  auto c = std::make_shared<Counter>();
  Timer t(counting(c));
  EXPECT_FALSE(t.reset(50ms));
  EXPECT_TRUE(t.reset(1h));  // still armed: moved, not added
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(c->count(), 0);
  EXPECT_TRUE(t.reset(1ms));  // and moved back
  ASSERT_TRUE(c->waitFor(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(c->count(), 1);
}

TEST(Timer, StopPreventsTheExpiry) {
  auto c = std::make_shared<Counter>();
  Timer t(counting(c));
  t.reset(20ms);
  EXPECT_TRUE(t.stop());
  EXPECT_FALSE(t.stop());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(c->count(), 0);
}

TEST(Timer, ExpiredTimerCanBeArmedAgain) {
  auto c = std::make_shared<Counter>();
  Timer t(counting(c));
  t.reset(1ms);
  ASSERT_TRUE(c->waitFor(1));
  EXPECT_FALSE(t.reset(1ms));
  ASSERT_TRUE(c->waitFor(2));
}

TEST(Timer, DroppedHandleStillExpires) {
  auto c = std::make_shared<Counter>();
  { Timer(counting(c)).reset(1ms); }
  ASSERT_TRUE(c->waitFor(1));
}

TEST(Timer, BlockedCallbackDoesNotHoldUpOtherTimers) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  Timer blocker([gate] {
    std::unique_lock<std::mutex> lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->open; });
  });
  auto c = std::make_shared<Counter>();
  Timer other(counting(c));
  blocker.reset(1ms);
  other.reset(20ms);
  EXPECT_TRUE(c->waitFor(1));
  std::lock_guard<std::mutex> lock(gate->mu);
  gate->open = true;
  gate->cv.notify_all();
}

size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

TEST(Timer, AThreadWhoseCallbackReturnedRunsTheNextExpiry) {
  struct Flags {
    std::atomic<bool> running{false}, release{false};
  };
  auto f = std::make_shared<Flags>();  // outlives a callback still returning
  Timer t([f] {
    f->running = true;
    while (!f->release) std::this_thread::sleep_for(1ms);
  });
  t.reset(1ms);
  while (!f->running) std::this_thread::sleep_for(1ms);
  f->release = true;
  std::this_thread::sleep_for(50ms);  // that callback has long returned
  f->running = f->release = false;
  const size_t before = threadCount();
  t.reset(1ms);
  while (!f->running) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(threadCount(), before);  // the second callback runs on an idle thread
  f->release = true;
}

TEST(Timer, AnIdleThreadKeepsNothingItsCallbackCaptured) {
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  auto c = std::make_shared<Counter>();
  {
    Timer t([token, c] { counting(c)(); });
    token.reset();
    t.reset(1ms);
    ASSERT_TRUE(c->waitFor(1));
  }
  // The handle is gone and the callback has returned; its thread now waits
  // for another expiry and must not hold the callback's captures meanwhile.
  for (int i = 0; i < 100 && !watch.expired(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(watch.expired());
}

TEST(Timer, ExpiriesBeyondTheThreadLimitWaitForAFreeThread) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Counter>();
  auto blocking = [gate, started] {
    counting(started)();
    std::unique_lock<std::mutex> lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->open; });
  };
  std::vector<Timer> blockers;
  for (size_t i = 0; i < kTimerThreads; ++i) blockers.emplace_back(blocking);
  for (auto& t : blockers) t.reset(1ms);
  ASSERT_TRUE(started->waitFor(kTimerThreads));
  const size_t busy = threadCount();

  // Every callback thread is busy: many more expiries start no thread.
  auto c = std::make_shared<Counter>();
  std::vector<Timer> waiting;
  for (int i = 0; i < 50; ++i) waiting.emplace_back(counting(c));
  for (auto& t : waiting) t.reset(1ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(c->count(), 0);
  EXPECT_EQ(threadCount(), busy);

  {
    std::lock_guard<std::mutex> lock(gate->mu);
    gate->open = true;
    gate->cv.notify_all();
  }
  EXPECT_TRUE(c->waitFor(50));
  EXPECT_LE(threadCount(), busy);
}

// A quick callback needs no callback thread: it runs while every one of
// them is busy, and it may arm a timer.
TEST(Timer, AQuickCallbackRunsWhileEveryCallbackThreadIsBusy) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Counter>();
  std::vector<Timer> blockers;
  for (size_t i = 0; i < kTimerThreads; ++i) {
    blockers.emplace_back([gate, started] {
      counting(started)();
      std::unique_lock<std::mutex> lock(gate->mu);
      gate->cv.wait(lock, [&] { return gate->open; });
    });
  }
  for (auto& t : blockers) t.reset(1ms);
  ASSERT_TRUE(started->waitFor(kTimerThreads));

  auto c = std::make_shared<Counter>();
  Timer second(counting(c), Timer::Runs::Quick);
  Timer first(
      [second, c]() mutable {
        counting(c)();
        second.reset(1ms);
      },
      Timer::Runs::Quick);
  first.reset(1ms);
  EXPECT_TRUE(c->waitFor(2));

  std::lock_guard<std::mutex> lock(gate->mu);
  gate->open = true;
  gate->cv.notify_all();
}

}  // namespace tandrel
