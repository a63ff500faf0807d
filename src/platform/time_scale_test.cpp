#include "platform/time_scale.h"

#include <gtest/gtest.h>

TEST(TimeScale, OnlyAFactorAboveZeroAndAtMostOneCounts) {
  EXPECT_EQ(parseTimeScale(nullptr), 1);
  EXPECT_EQ(parseTimeScale(""), 1);
  EXPECT_EQ(parseTimeScale("0.01"), 0.01);
  EXPECT_EQ(parseTimeScale("1"), 1);
  for (const char* bad : {"0", "-0.5", "2", "0.5s", "fast", "nan"}) {
    EXPECT_EQ(parseTimeScale(bad), 1) << bad;
  }
}
