#include "database/checkpoint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "files/files.h"
#include "testing/log_capture.h"
#include "testing/state_records.h"
#include "testing/temp_dir.h"
#include "text/crypto.h"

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
  // Parsing stops at the "x", and what is left is not just a newline, so the 12 is not used.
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
      {std::nullopt, now - 1},       // first run: the start's second included
      {now - 20, now - 20},          // rows written while stopped
      {now - 86'400, now - 86'400},  // a day is caught up
      {now - 86'401, now - 86'400},  // more is not
      {now + 3600, now - 1},         // a clock set back since
      {std::numeric_limits<int64_t>::min(), now - 86'400},
      {std::numeric_limits<int64_t>::max(), now - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstWindowStart(c.saved, now, kMaxCatchUpSeconds), c.want)
        << (c.saved ? *c.saved : -1);
  }
}

TEST(FirstWindowStart, ACheckpointAheadOfTheClockIsAnError) {
  LogCapture log;
  EXPECT_EQ(firstWindowStart(1'700'007'200, 1'700'000'000, kMaxCatchUpSeconds), 1'699'999'999);
  auto named = log.matching("is ahead of the clock; polling starts from now");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_TRUE(LogCapture::atLevel(named[0], tlog::Level::Error));
}

TEST(Checkpoint, RecordsAreCheckedWhenRead) {
  const std::string whole = encodeCheckpoint(1717000000);
  ASSERT_EQ(whole,
            "12:checkpoint/2,10:1717000000,8:" + crc32Hex("12:checkpoint/2,10:1717000000,") + ",");
  expectStateRecordCases(
      {
          {"a new record", whole, nullptr},
          {"a record of 2.3.0", "1717000000\n", nullptr},
          {"cut short", whole.substr(0, whole.size() - 1), "not a whole record"},
          {"cut in its time", whole.substr(0, 24), "not a whole record"},
          {"a digit changed", withByteChanged(whole, 22), "the checksum does not match"},
          {"a byte of the checksum changed", withByteChanged(whole, whole.size() - 3),
           "the checksum does not match"},
          {"a length near 2^64", "12:checkpoint/2,18446744073709551615:1717000000,",
           "not a whole record"},
          {"INT64_MIN", "-9223372036854775808\n", "a time before 1970"},
          {"INT64_MIN, checked", encodeCheckpoint(std::numeric_limits<int64_t>::min()),
           "a time before 1970"},
          {"past INT64_MAX", "9223372036854775808\n", "not a time"},
          {"garbage", "12x\n", "not a time"},
          {"an empty file", "", "not a whole record"},
      },
      decodeCheckpoint, [](int64_t value) { EXPECT_EQ(value, 1717000000); });
}

TEST_F(PollProgressTest, ADamagedCheckpointIsSetAsideAndItsCopyRead) {
  LogCapture log;
  std::atomic<uint64_t> damaged{0};
  PollProgress(file, 1000, saves);  // the checkpoint and its copy
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(loadCheckpoint(file, &damaged), 1000);
  EXPECT_EQ(damaged.load(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(file + ".damaged"));
  auto named = log.matching("database.checkpoint is damaged (read ");
  ASSERT_EQ(named.size(), 1u) << log.lines().size();
  EXPECT_TRUE(LogCapture::atLevel(named[0], tlog::Level::Error));

  // The place is free again: this run's checkpoint goes there.
  PollProgress(file, 2000, saves);
  EXPECT_EQ(decodeCheckpoint(readWholeFile(file).value()).value(), 2000);
  EXPECT_EQ(loadCheckpoint(file, &damaged), 2000);
  EXPECT_EQ(damaged.load(), 1u);
}

TEST_F(PollProgressTest, WithoutAnyUsableCheckpointPollingStartsFromNow) {
  LogCapture log;
  std::atomic<uint64_t> damaged{0};
  std::filesystem::create_directories(tmp.file("state"));
  std::ofstream(file) << "garbage";
  std::ofstream(checkpointCopy(file)) << encodeCheckpoint(1000).substr(1);
  EXPECT_EQ(loadCheckpoint(file, &damaged), std::nullopt);
  EXPECT_EQ(damaged.load(), 2u);
  EXPECT_EQ(log.matching("No usable database checkpoint").size(), 1u);
  EXPECT_EQ(loadCheckpoint(file, &damaged), std::nullopt) << "both set aside";
  EXPECT_EQ(damaged.load(), 2u);
}

}  // namespace tandrel
