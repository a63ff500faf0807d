#include "base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tandrel {

using namespace std::chrono_literals;

TEST(Channel, HandOverWaitsForTheTaker) {
  Channel<int> ch;
  std::atomic<bool> putDone{false};
  std::thread producer([&] {
    ch.put(7);
    putDone = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(putDone);  // nobody has taken it yet
  EXPECT_EQ(ch.take(), 7);
  producer.join();
  EXPECT_TRUE(putDone);
}

TEST(Channel, HandOverToAnIdleTakerDoesNotWaitButTheNextPutDoes) {
  Channel<int> ch;
  std::atomic<int> got{0};
  std::thread taker([&] { got = ch.take(); });
  std::this_thread::sleep_for(50ms);  // the taker is asleep in take()
  ch.put(1);                          // bound to that taker: returns at once
  std::atomic<bool> secondDone{false};
  std::thread producer([&] {
    ch.put(2);  // no idle taker is left for this one
    secondDone = true;
  });
  taker.join();
  EXPECT_EQ(got.load(), 1);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(secondDone);
  EXPECT_EQ(ch.take(), 2);
  producer.join();
}

TEST(Channel, HandOverTryPutNeedsATakerAsleepAndTakeForGivesUp) {
  Channel<int> ch;
  EXPECT_FALSE(ch.tryPut(1));  // nobody would take it
  EXPECT_FALSE(ch.takeFor(20ms).has_value());
  std::optional<int> got;
  std::thread taker([&] { got = ch.takeFor(10s); });
  bool put = false;
  for (int i = 0; i < 5000 && !put; ++i) {  // until the taker sleeps
    put = ch.tryPut(2);
    if (!put) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(put);
  taker.join();
  EXPECT_EQ(got, 2);
  EXPECT_FALSE(ch.tryPut(3));
}

TEST(Channel, HandOverPutForGivesTheItemBackWhenNobodyTakesIt) {
  Channel<std::string> ch;
  EXPECT_EQ(ch.putFor("late", 30ms), "late");
  EXPECT_EQ(ch.size(), 0u);  // nothing stays behind for a later taker

  std::optional<std::string> got;
  std::thread taker([&] {
    std::this_thread::sleep_for(20ms);
    got = ch.take();
  });
  EXPECT_EQ(ch.putFor("taken", 10s), std::nullopt);
  taker.join();
  EXPECT_EQ(got, "taken");
}

TEST(Channel, EveryItemIsTakenExactlyOnce) {
  Channel<int> ch;
  std::mutex mu;
  std::multiset<int> seen;
  std::vector<std::thread> takers;
  for (int t = 0; t < 4; ++t) {
    takers.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        int v = ch.take();
        std::lock_guard<std::mutex> lock(mu);
        seen.insert(v);
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < 2; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 500; ++i) ch.put(p * 1000 + i);
    });
  }
  for (auto& t : producers) t.join();
  for (auto& t : takers) t.join();
  ASSERT_EQ(seen.size(), 1000u);
  for (int v : seen) EXPECT_EQ(seen.count(v), 1u);
}

TEST(Channel, BufferedPutReturnsWhileThereIsRoom) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.tryPut(1));
  ch.put(2);
  EXPECT_FALSE(ch.tryPut(3));
  EXPECT_EQ(ch.take(), 1);
  EXPECT_EQ(ch.take(), 2);
  EXPECT_FALSE(ch.tryTake().has_value());
}

TEST(Channel, TakeEitherWakesOnEitherChannel) {
  Channel<int> numbers(1);
  Channel<std::string> words(1);
  std::thread later([&] {
    std::this_thread::sleep_for(30ms);
    words.put("w");
  });
  auto got = takeEither(numbers, words);
  later.join();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->index(), 1u);
  EXPECT_EQ(std::get<1>(*got), "w");
  numbers.put(5);
  got = takeEither(numbers, words);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->index(), 0u);
  EXPECT_EQ(std::get<0>(*got), 5);
}

// A stop ends every wait: the producer of a hand-over that nobody took gets
// its item back, and nothing of it stays behind; takers get nothing.
TEST(Channel, AStopEndsEveryWait) {
  Channel<std::string> handOver;
  Channel<int> full(1);
  full.put(1);
  Channel<int> empty(1);
  std::stop_source stop;
  std::optional<std::string> back;
  std::optional<int> fullBack, taken;
  std::optional<std::variant<int, int>> either{std::in_place, std::in_place_index<0>, 0};
  std::vector<std::thread> waiting;
  waiting.emplace_back([&] { back = handOver.put("untaken", stop.get_token()); });
  waiting.emplace_back([&] { fullBack = full.putFor(2, 10min, stop.get_token()); });
  waiting.emplace_back([&] { taken = empty.take(stop.get_token()); });
  std::thread eitherTaker([&] { either = takeEither(empty, empty, stop.get_token()); });
  std::this_thread::sleep_for(50ms);  // all of them wait
  stop.request_stop();
  for (auto& t : waiting) t.join();
  eitherTaker.join();
  EXPECT_EQ(back, "untaken");
  EXPECT_EQ(fullBack, 2);
  EXPECT_EQ(taken, std::nullopt);
  EXPECT_EQ(either, std::nullopt);
  EXPECT_EQ(handOver.size(), 0u);
  EXPECT_EQ(handOver.put("after", stop.get_token()), "after");
}

// An item already queued is still taken after the stop: a producer whose
// put returned counts on a taker.
TEST(Channel, ItemsQueuedBeforeTheStopAreStillTaken) {
  Channel<int> ch(2);
  ch.put(1);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(ch.take(stop.get_token()), 1);
  EXPECT_EQ(ch.take(stop.get_token()), std::nullopt);
}

// Under a stop that races with the takers, every item is either taken or
// handed back to its producer: never both, never neither.
TEST(Channel, AStopNeverLosesNorDoublesAHandOver) {
  for (int round = 0; round < 20; ++round) {
    Channel<int> ch;
    std::stop_source stop;
    std::atomic<int> taken{0}, back{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&] {
        while (ch.take(stop.get_token())) ++taken;
      });
    }
    for (int p = 0; p < 3; ++p) {
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          if (ch.put(i, stop.get_token())) ++back;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
    stop.request_stop();
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken + back, 600);
  }
}

}  // namespace tandrel
