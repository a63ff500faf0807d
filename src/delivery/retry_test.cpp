#include "delivery/retry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/log_capture.h"

namespace tandrel {

using namespace std::chrono_literals;

namespace {

// Plays back scripted results, then keeps failing with "again".
struct Script {
  std::vector<Status> results;
  int runs = 0;
  Status next() {
    // Counts calls past the end of the script too, so `runs` is the true number of runs.
    int i = runs++;
    return i < static_cast<int>(results.size()) ? results[i] : Status::Error("again");
  }
};

Status err(const char* text) { return Status::Error(text); }
// An error wrapped as final, which retry() must not run again.
Status stop(const char* text) { return Status::Stop(Status::Error(text)); }

// The waits of the "Retrying in ..." lines, in nanoseconds.
std::vector<int64_t> loggedWaits(const LogCapture& log) {
  const std::string lead = "Retrying in ";
  std::vector<int64_t> waits;
  for (const auto& line : log.matching(lead)) {
    size_t at = line.find(lead) + lead.size();
    // The unit begins at the first character that is neither digit nor point: "1.5ms" gives 1.5
    // and "ms", so 1500000.
    size_t unitAt = line.find_first_not_of("0123456789.", at);
    double number = std::stod(line.substr(at, unitAt - at));
    std::string rest = line.substr(unitAt);
    // Whatever is left counts as seconds, so this reads waits below one minute only; "1m30s" would
    // come out as 1 s.
    double unit = rest.starts_with("ns")   ? 1
                  : rest.starts_with("µs") ? 1e3
                  : rest.starts_with("ms") ? 1e6
                                           : 1e9;
    // Rounds to the nearest nanosecond: the product may fall just below a whole number, and the
    // cast alone would cut it down by one.
    waits.push_back(static_cast<int64_t>(number * unit + 0.5));
  }
  return waits;
}

}  // namespace

TEST(Retry, RunsUntilSuccessStopOrLastAttempt) {
  struct Case {
    const char* name;
    int attempts;
    std::vector<Status> results;
    int runs;
    const char* error;  // nullptr: success
  } cases[] = {
      {"success at once", 10, {Status()}, 1, nullptr},
      {"success after two failures", 10, {err("a"), err("b"), Status()}, 3, nullptr},
      {"stop at once", 10, {stop("refused")}, 1, "refused"},
      {"stop on the third run", 10, {err("a"), err("b"), stop("refused")}, 3, "refused"},
      {"one attempt", 1, {err("only")}, 1, "only"},
      {"zero attempts still run once", 0, {err("only")}, 1, "only"},
      {"negative attempts still run once", -3, {err("only")}, 1, "only"},
      {"attempts used up: the last error", 4, {err("1"), err("2"), err("3"), err("4")}, 4, "4"},
  };
  for (auto& c : cases) {
    LogCapture log;
    Script script{c.results};
    Status st = retry(c.attempts, 1us, 2, [&] { return script.next(); });
    EXPECT_EQ(script.runs, c.runs) << c.name;
    // A wait follows each run except the last, whether that one succeeded, was stopped or used up
    // the attempts.
    EXPECT_EQ(loggedWaits(log).size(), static_cast<size_t>(c.runs - 1)) << c.name;
    EXPECT_EQ(log.lines().size(), static_cast<size_t>(c.runs - 1))
        << c.name << ": one line per wait only";
    if (c.error) {
      EXPECT_FALSE(st.ok()) << c.name;
      EXPECT_EQ(st.message(), c.error) << c.name;
      EXPECT_FALSE(st.isStop()) << c.name << ": the Stop mark must not leak to the caller";
    } else {
      EXPECT_TRUE(st.ok()) << c.name;
    }
  }
}

// The delivery policy with the base scaled down from 100 ms to 1 ms.
TEST(Retry, WaitsAreJitteredAroundADoublingBase) {
  LogCapture log;
  Script script;
  auto start = std::chrono::steady_clock::now();
  retry(10, 1ms, 2, [&] { return script.next(); });
  auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(script.runs, 10);
  auto waits = loggedWaits(log);
  ASSERT_EQ(waits.size(), 9u);
  // The first wait lies in [0.5, 1.5) ms and the ninth, with a base of 256 ms, in [128, 384) ms.
  // The lower ends add up to 255.5 ms, the least time the whole call can take.
  int64_t base = 1000000, lowest = 0;
  for (int64_t w : waits) {
    EXPECT_GE(w, base - base / 2);
    EXPECT_LT(w, 2 * base - base / 2);
    lowest += base - base / 2;
    base *= 2;
  }
  EXPECT_GE(elapsed, std::chrono::nanoseconds(lowest)) << "the logged waits must really be waited";
}

TEST(Retry, BackoffOfOneDrawsEveryWaitFromTheSameRange) {
  LogCapture log;
  Script script;
  retry(21, 100us, 1, [&] { return script.next(); });
  auto waits = loggedWaits(log);
  ASSERT_EQ(waits.size(), 20u);
  for (int64_t w : waits) {
    EXPECT_GE(w, 50000);
    EXPECT_LT(w, 150000);
  }
  // Random waits fall on both sides of the base (all on one side: p = 2^-19).
  EXPECT_LT(*std::min_element(waits.begin(), waits.end()), 100000);
  EXPECT_GT(*std::max_element(waits.begin(), waits.end()), 100000);
}

// A peer that says how long to leave it alone gets that wait, logged as
// taken; the base still grows for the waits it does not set.
TEST(Retry, AFailureThatAsksForAWaitGetsThatWait) {
  LogCapture log;
  Script script{{Status::WaitAsked(err("busy"), 30ms), err("b"), Status()}};
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(retry(10, 1ms, 2, [&] { return script.next(); }).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_EQ(log.matching("Retrying in 30ms").size(), 1u);
  auto waits = loggedWaits(log);
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_GE(waits[1], 1000000);  // base 2 ms after the first wait
  EXPECT_LT(waits[1], 3000000);
}

// A base of 0 leaves the random part an empty range, for which it is 0, and doubling keeps it at
// 0.
TEST(Retry, ZeroBaseRetriesWithoutWaiting) {
  LogCapture log;
  Script script;
  retry(3, 0ns, 2, [&] { return script.next(); });
  EXPECT_EQ(script.runs, 3);
  EXPECT_EQ(log.matching("Retrying in 0s").size(), 2u);
}

TEST(Retry, CallsOnSeveralThreadsAreIndependent) {
  LogCapture log;
  std::vector<Script> scripts(4);
  std::vector<std::thread> threads;
  for (auto& s : scripts) {
    threads.emplace_back([&s] { retry(6, 10us, 2, [&] { return s.next(); }); });
  }
  // Joined before the counters are read: `runs` is a plain int that the threads write.
  for (auto& t : threads) t.join();
  for (auto& s : scripts) EXPECT_EQ(s.runs, 6);
}

// A stop ends the pause under way and starts no further run: the caller
// gets the last error at once, not after a minute.
TEST(Retry, AStopEndsThePauseAndStartsNoFurtherRun) {
  LogCapture log;
  Script script;
  std::stop_source stop;
  std::thread stopper([&] {
    // Meant to let the first run fail and its pause begin. Should the stop come earlier, the
    // outcome is the same: one run, and its error.
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  Status st = retry(
      10, 1min, 2, [&] { return script.next(); }, stop.get_token());
  stopper.join();
  // The pause is drawn from [30, 90) s, so ending in less than 30 s shows that it was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(script.runs, 1);
  EXPECT_EQ(st.message(), "again");
  // Already stopped: one run, no pause.
  Script again;
  EXPECT_FALSE(retry(
                   10, 1min, 2, [&] { return again.next(); }, stop.get_token())
                   .ok());
  EXPECT_EQ(again.runs, 1);
}

TEST(ResendPause, DoublesFromOneMinuteToFifteen) {
  using namespace std::chrono_literals;
  // The fifth would be 16 minutes and is held at 15.
  const std::chrono::nanoseconds want[] = {1min, 2min, 4min, 8min, 15min, 15min, 15min};
  for (int failures = 1; failures <= 7; ++failures) {
    EXPECT_EQ(resendPause(failures), want[failures - 1]) << failures;
  }
  // So many doublings would overflow 64-bit nanoseconds; the limit must hold all the same.
  EXPECT_EQ(resendPause(1000), 15min);
}

}  // namespace tandrel
