#include "base/time_scale.h"

#include <gtest/gtest.h>

namespace tandrel {

TEST(TimeScale, OnlyAFactorAboveZeroAndAtMostOneCounts) {
  EXPECT_EQ(parseTimeScale(nullptr), 1);
  EXPECT_EQ(parseTimeScale(""), 1);
  EXPECT_EQ(parseTimeScale("0.01"), 0.01);
  EXPECT_EQ(parseTimeScale("1"), 1);
  for (const char* bad : {"0", "-0.5", "2", "0.5s", "fast", "nan"}) {
    EXPECT_EQ(parseTimeScale(bad), 1) << bad;
  }
}

TEST(TimeScale, AGrowingPauseDoublesUpToItsLongest) {
  using std::chrono::seconds;
  const int64_t expected[] = {2, 2, 4, 8, 16, 32, 60, 60};  // from 0 failures on
  for (int failures = 0; failures < 8; ++failures) {
    EXPECT_EQ(growingPause(failures, seconds(2), seconds(60)), seconds(expected[failures]))
        << failures;
  }
  EXPECT_EQ(growingPause(1000000, seconds(2), seconds(60)), seconds(60));
  EXPECT_EQ(growingPause(5, seconds(0), seconds(60)), seconds(0));
}

}  // namespace tandrel
