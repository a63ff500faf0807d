/*
 * Drives PollProgress through overlapping polls and reads the checkpoint back from its file, as a
 * restart would. Further tests cover files that must be ignored and the bounds on the first
 * window.
 */
#include "database/checkpoint.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace tandrel {

namespace {

class PollProgressTest : public ::testing::Test {
 protected:
  // Declared before `file`, whose initializer uses it.
  TempDirectory tmp{"checkpoint_test"};
  std::string file = tmp.file("state/database.checkpoint");
};

}  // namespace

// Three polls overlap and settle out of order. The file stays at 1000 until the first poll's
// second item settles, then jumps straight to 1029, because the later polls have already left the
// map.
TEST_F(PollProgressTest, TheCheckpointIsTheOldestPollNotYetSafe) {
  PollProgress progress(file, 1000);
  EXPECT_EQ(loadCheckpoint(file), 1000);

  uint64_t first = progress.begin(1000);
  progress.handing(first);
  progress.handing(first);
  progress.finished(first, 1009);
  uint64_t second = progress.begin(1009);
  progress.handing(second);
  progress.finished(second, 1019);
  uint64_t third = progress.begin(1019);  // no items at all
  // With nothing pending the poll is dropped at once, yet the older ones still hold the
  // checkpoint.
  progress.finished(third, 1029);
  EXPECT_EQ(loadCheckpoint(file), 1000) << "the first poll's items are under way";

  progress.settled(second);
  progress.settled(first);
  EXPECT_EQ(loadCheckpoint(file), 1000);
  progress.settled(first);
  EXPECT_EQ(loadCheckpoint(file), 1029) << "every poll is safe: the next one's window";
  EXPECT_EQ(progress.checkpoint(), 1029);
}

TEST_F(PollProgressTest, APollStillHandingOverHoldsTheCheckpoint) {
  PollProgress progress(file, 500);
  uint64_t poll = progress.begin(500);
  progress.handing(poll);
  // The pending count falls from 1 to 0 here, but the poll stays until finished() moves the
  // checkpoint to 540.
  progress.settled(poll);  // its first item is safe, more may come
  EXPECT_EQ(loadCheckpoint(file), 500);
  progress.finished(poll, 540);
  EXPECT_EQ(loadCheckpoint(file), 540);
}

TEST_F(PollProgressTest, MissingOrDamagedCheckpointsAreNotUsed) {
  EXPECT_EQ(loadCheckpoint(file), std::nullopt);
  // Parsing stops at the "x", and what is left is not just a newline, so the 12 is not used.
  std::ofstream(tmp.file("damaged")) << "12x\n";
  EXPECT_EQ(loadCheckpoint(tmp.file("damaged")), std::nullopt);
  std::ofstream(tmp.file("cut")) << "1700000000";  // no end of line: not written whole
  EXPECT_EQ(loadCheckpoint(tmp.file("cut")), std::nullopt);
}

TEST(FirstWindowStart, ResumesFromTheCheckpointWithinBounds) {
  // A fixed time keeps the edge exact: 86,400 seconds back is resumed as saved, 86,401 is cut to
  // 86,400.
  const int64_t now = 1'700'000'000;
  const struct {
    std::optional<int64_t> saved;
    int64_t want;
  } cases[] = {
      {std::nullopt, now - 1},         // first run: the start's second included
      {now - 20, now - 20},            // rows written while stopped
      {now - 86'400, now - 86'400},    // a day is caught up
      {now - 86'401, now - 86'400},    // more is not
      {now + 3600, now - 1},           // a clock set back since
  };
  for (const auto& c : cases) {
    // The -1 only labels the case without a checkpoint in a failure message.
    EXPECT_EQ(firstWindowStart(c.saved, now, kMaxCatchUpSeconds), c.want)
        << (c.saved ? *c.saved : -1);
  }
}

}  // namespace tandrel
