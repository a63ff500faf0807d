#include "database/poll_window.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "testing/log_capture.h"
#include "testing/time_zone.h"

namespace tandrel {

namespace {

constexpr int64_t kNanos = 1'000'000'000;
constexpr int64_t kNoon = 1811869200;          // 2027-06-01 12:00:00 CDT
constexpr int64_t kFallBack = 1825570800;      // 2027-11-07 02:00 CDT: 01:00 CST again
constexpr int64_t kSpringForward = 1805011200;  // 2027-03-14 02:00 CST: 03:00 CDT

ClockReading at(int64_t wall, int64_t steady) { return {wall * kNanos, steady * kNanos}; }

std::string localText(int64_t t) {
  time_t value = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&value, &tm);
  char text[32];
  return std::string(text, strftime(text, sizeof text, "%H:%M:%S %Z", &tm));
}

// One poll: both clocks' readings (seconds) when it begins, and the local
// reading of the reference time its queries get.
struct Poll {
  int64_t wall, steady;
  const char* reference;
};

// The polls of a loop that starts at `start` with no checkpoint, as the
// poll loop runs them: each window starts a second before the previous
// poll's window clock time.
std::vector<std::string> references(ClockReading start, int64_t timeOffset,
                                    const std::vector<Poll>& polls) {
  WindowClock clock = startWindowClock(start);
  int64_t windowStart = windowSeconds(clock) - 1;
  std::vector<std::string> out;
  for (const Poll& p : polls) {
    clock = advanceWindowClock(clock, at(p.wall, p.steady));
    out.push_back(localText(referenceTime(windowStart, timeOffset, wallSeconds(clock))));
    windowStart = windowSeconds(clock) - 1;
  }
  return out;
}

}  // namespace

TEST(PollWindow, NeverRunsAheadOfTheTimeThatPassedAndReachesBackOverARepeatedHour) {
  ScopedTimeZone zone("America/Chicago");
  const int64_t ahead = kNoon + 7200;
  const int64_t back = kNoon - 7200;
  const struct {
    const char* name;
    ClockReading start;
    int64_t timeOffset;
    std::vector<Poll> polls;
  } cases[] = {
      {"normal advance", at(kNoon, 0), 0,
       {{kNoon + 1, 1, "11:59:59 CDT"}, {kNoon + 2, 2, "12:00:00 CDT"}, {kNoon + 3, 3, "12:00:01 CDT"}}},
      {"TimeOffset 30", at(kNoon, 0), 30,
       {{kNoon + 1, 1, "11:59:29 CDT"}, {kNoon + 2, 2, "11:59:30 CDT"}}},
      // The database's clock did not step: the window keeps to real time,
      // while the clock is ahead and after it is set right.
      {"forward step and back", at(kNoon, 0), 0,
       {{kNoon + 1, 1, "11:59:59 CDT"},
        {ahead + 2, 2, "12:00:00 CDT"},
        {ahead + 3, 3, "12:00:01 CDT"},
        {kNoon + 4, 4, "12:00:02 CDT"},
        {kNoon + 5, 5, "12:00:03 CDT"}}},
      // The window follows the clock back; what it reads again the cache drops.
      {"backward step", at(kNoon, 0), 0,
       {{kNoon + 1, 1, "11:59:59 CDT"}, {back + 2, 2, "12:00:00 CDT"}, {back + 3, 3, "10:00:01 CDT"}}},
      // A row stamped 01:00:00 in the second pass is read.
      {"fall-back", at(kFallBack - 3, 0), 0,
       {{kFallBack - 2, 1, "01:59:56 CDT"},
        {kFallBack - 1, 2, "01:59:57 CDT"},
        {kFallBack, 3, "00:59:59 CDT"},
        {kFallBack + 1, 4, "00:59:59 CDT"},
        {kFallBack + 2, 5, "01:00:00 CST"},
        {kFallBack + 3, 6, "01:00:01 CST"}}},
      {"fall-back with TimeOffset 30", at(kFallBack + 28, 0), 30,
       {{kFallBack + 29, 1, "00:59:59 CDT"},
        {kFallBack + 31, 3, "00:59:59 CDT"},
        {kFallBack + 32, 4, "01:00:00 CST"}}},
      // Local readings stride over the hour that does not exist, as rows
      // stamped in local time do.
      {"spring-forward", at(kSpringForward - 2, 0), 0,
       {{kSpringForward - 1, 1, "01:59:57 CST"},
        {kSpringForward, 2, "01:59:58 CST"},
        {kSpringForward + 1, 3, "01:59:59 CST"},
        {kSpringForward + 2, 4, "03:00:00 CDT"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> want;
    for (const Poll& p : c.polls) want.push_back(p.reference);
    EXPECT_EQ(references(c.start, c.timeOffset, c.polls), want) << c.name;
  }
}

TEST(PollWindow, AStepOfTheClockIsLoggedOnceWithWhatTheWindowDoes) {
  LogCapture log;
  const WindowClock start = startWindowClock(at(kNoon, 100));
  const WindowClock ahead = advanceWindowClock(start, at(kNoon + 7201, 101));
  reportClockStep(start, ahead);
  const WindowClock steady = advanceWindowClock(ahead, at(kNoon + 7202, 102));
  reportClockStep(ahead, steady);
  const WindowClock right = advanceWindowClock(steady, at(kNoon + 3, 103));
  reportClockStep(steady, right);
  const WindowClock back = advanceWindowClock(right, at(kNoon - 56, 104));
  reportClockStep(right, back);

  const auto lines = log.matching("The system clock moved ");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("The system clock moved ahead by 2h0m0s; the poll window keeps to the "
                          "time that really passed, 2h0m0s behind the clock"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("moved back by 2h0m0s; the poll window follows the clock"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("moved back by 1m0s; the poll window follows the clock"),
            std::string::npos)
      << lines[2];
  EXPECT_TRUE(LogCapture::atLevel(lines[0], tlog::Level::Warning));
  EXPECT_EQ(windowSeconds(back), kNoon - 56);
}

TEST(RowRetention, CoversEveryPollThatMayReturnTheRowAgain) {
  ScopedTimeZone zone("America/Chicago");
  TandrelConfigDatabaseMode database;
  database.PollingInterval = 1;
  TandrelConfigDatabaseMode slow = database;
  slow.PollingInterval = 30;
  TandrelConfigDatabaseMode offset = database;
  offset.TimeOffset = 100;
  const int64_t base = 62;  // two intervals and a minute
  const struct {
    const char* name;
    const TandrelConfigDatabaseMode& database;
    int64_t lag, now, want;
  } cases[] = {
      {"four intervals", slow, 0, kNoon, 120},
      {"two intervals and a minute", database, 0, kNoon, base},
      {"TimeOffset", offset, 0, kNoon, 2 + 100 + 60},
      {"clock ahead of the window", database, 7200, kNoon, base + 7200},
      {"just before the hour before a fall-back", database, 0, kFallBack - 3600 - base - 1, base},
      {"the hour before a fall-back", database, 0, kFallBack - 3600 - base, base + 3600},
      {"the second pass", database, 0, kFallBack + 1800, base + 3600},
      {"its end", database, 0, kFallBack + 3600, base + 3600},
      {"after it", database, 0, kFallBack + 3601, base},
      {"spring-forward", database, 0, kSpringForward, base},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rowRetention(c.database, c.lag, c.now).count(), c.want) << c.name;
  }
}

}  // namespace tandrel
