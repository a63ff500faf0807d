#include "database/checkpoint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tandrel {

namespace {

class PollProgressTest : public ::testing::Test {
 protected:
  TempDirectory tmp{"checkpoint_test"};
  std::string file = tmp.file("state/database.checkpoint");
  FailureEpisode saves;
};

}  // namespace

TEST_F(PollProgressTest, TheCheckpointIsTheOldestPollNotYetSafe) {
  PollProgress progress(file, 1000, saves);
  EXPECT_EQ(loadCheckpoint(file), 1000);

  uint64_t first = progress.begin(1000);
  progress.handing(first);
  progress.handing(first);
  progress.finished(first, 1009);
  uint64_t second = progress.begin(1009);
  progress.handing(second);
  progress.finished(second, 1019);
  uint64_t third = progress.begin(1019);  // no items at all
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
  PollProgress progress(file, 500, saves);
  uint64_t poll = progress.begin(500);
  progress.handing(poll);
  progress.settled(poll);  // its first item is safe, more may come
  EXPECT_EQ(loadCheckpoint(file), 500);
  progress.finished(poll, 540);
  EXPECT_EQ(loadCheckpoint(file), 540);
}

// A state disk that cannot take the checkpoint (here a file in the way of
// its directory) costs one line when saving starts to fail and one when it
// works again, however many polls pass between.
TEST_F(PollProgressTest, SavesThatFailAreLoggedOncePerEpisode) {
  LogCapture log;
  std::ofstream(tmp.file("state")) << "in the way";
  PollProgress progress(file, 100, saves);
  for (int64_t next = 110; next < 150; next += 10) {
    progress.finished(progress.begin(next - 10), next);
  }
  EXPECT_TRUE(saves.failing());
  EXPECT_EQ(log.matching("Unable to save the database checkpoint: ").size(), 1u);

  std::filesystem::remove(tmp.file("state"));
  progress.finished(progress.begin(140), 150);
  progress.finished(progress.begin(150), 160);
  EXPECT_FALSE(saves.failing());
  EXPECT_EQ(loadCheckpoint(file), 160);
  EXPECT_EQ(log.matching("The database checkpoint is saved again").size(), 1u);
  EXPECT_EQ(log.matching("Unable to save the database checkpoint").size(), 1u);
}

TEST_F(PollProgressTest, MissingOrDamagedCheckpointsAreNotUsed) {
  EXPECT_EQ(loadCheckpoint(file), std::nullopt);
  std::ofstream(tmp.file("damaged")) << "12x\n";
  EXPECT_EQ(loadCheckpoint(tmp.file("damaged")), std::nullopt);
  std::ofstream(tmp.file("cut")) << "1700000000";  // no end of line: not written whole
  EXPECT_EQ(loadCheckpoint(tmp.file("cut")), std::nullopt);
}

TEST(FirstWindowStart, ResumesFromTheCheckpointWithinBounds) {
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
    EXPECT_EQ(firstWindowStart(c.saved, now, kMaxCatchUpSeconds), c.want)
        << (c.saved ? *c.saved : -1);
  }
}

}  // namespace tandrel
