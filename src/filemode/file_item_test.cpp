/*
 * Checks what settling a work item does to its file, to the log and to the queue of files to be
 * sent again. Each test makes an item of a real file in a temporary directory, calls its Settle
 * with an outcome as a send worker would, and looks at the results. No intake thread runs and
 * intakeRuns is false, so a delivered file is settled within the Settle call and the results can
 * be checked right after it.
 */
#include "filemode/file_item.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tandrel {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SettleFile : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("call.xml");
    std::ofstream(path_) << "<call/>";
  }
  // The item the intake or the scan makes of the file; the mode starts
  // with the first, with Files.Keep as it says.
  WorkerData item(bool keep) {
    if (!state_) {
      files_.Keep = keep;
      // The state copies the section and holds it const, so a later item of the same test must ask
      // for the same Keep.
      state_.emplace(files_, sendChannel_);
    }
    EXPECT_EQ(state_->files.Keep, keep);
    struct stat status;
    EXPECT_EQ(stat(path_.c_str(), &status), 0);
    return fileItem(*state_, FileContent{"<call/>", nullptr}, status, identityOf(status), path_);
  }
  // What settling handed on to be sent again.
  std::optional<Resend> resent() { return state_->resends.tryTake(); }

  TempDirectory dir_{"settle"};
  std::string path_;
  TandrelConfigFileMode files_;
  SendChannel sendChannel_;
  std::optional<FileModeState> state_;
};

// The single log line also shows that the removal itself raised no error.
TEST_F(SettleFile, DeliveredFileIsRemoved) {
  LogCapture log;
  item(false).Settle(Delivery::Delivered, 0);
  EXPECT_FALSE(fs::exists(path_));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("Removing " + path_), std::string::npos);
  EXPECT_TRUE(LogCapture::atLevel(log.lines()[0], tlog::Level::Info));
  EXPECT_FALSE(resent());
}

TEST_F(SettleFile, FailedDeliveryKeepsTheFileAndSendsItAgainLater) {
  LogCapture log;
  WorkerData it = item(false);
  // Taken before Settle, so the due time, set later, lies at least the full minute after it.
  auto before = std::chrono::steady_clock::now();
  it.Settle(Delivery::Failed, 0);
  EXPECT_TRUE(fs::exists(path_));
  auto kept =
      log.matching("[ERROR - 14] Delivery failed, keeping " + path_ + "; sending it again in 1m0s");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(LogCapture::atLevel(kept[0], tlog::Level::Error));
  EXPECT_TRUE(log.matching("Removing").empty());
  auto again = resent();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path, path_);
  EXPECT_EQ(again->failures, 1);
  EXPECT_GE(again->due - before, 1min);
}

// The outcome is handled as a failure; the non-zero status selects the other error line.
TEST_F(SettleFile, RefusedFileIsKeptWithTheStatusInItsLine) {
  LogCapture log;
  item(false).Settle(Delivery::Refused, 403);
  EXPECT_TRUE(fs::exists(path_));
  auto kept = log.matching("[ERROR - 14] Delivery refused with HTTP code 403, keeping " + path_ +
                           "; sending it again in 1m0s");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(LogCapture::atLevel(kept[0], tlog::Level::Error));
  EXPECT_EQ(log.lines().size(), 1u);
  auto again = resent();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->failures, 1);
}

// Delivered with Keep, settling returns before the line about removing, hence the empty log. The
// second item shares the state of the first.
TEST_F(SettleFile, KeepLeavesTheFileWhateverTheOutcome) {
  LogCapture log;
  WorkerData kept = item(true);
  EXPECT_TRUE(kept.Keep);
  kept.Settle(Delivery::Delivered, 0);
  EXPECT_TRUE(log.lines().empty());
  item(true).Settle(Delivery::Failed, 0);
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(log.matching("Delivery failed").size(), 1u);  // and it goes again later
}

TEST_F(SettleFile, FileChangedAfterItWasReadIsKeptAndSentAgain) {
  WorkerData it = item(false);
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // Settle. The size grows from 7 to 14, which changes the identity even if the modification time
  // were the same.
  std::ofstream(path_, std::ios::app) << "<more/>";
  LogCapture log;
  it.Settle(Delivery::Delivered, 0);
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(log.matching(path_ + " changed after it was read; sending it again").size(), 1u);
  auto again = resent();
  ASSERT_TRUE(again);
  // The delivery itself succeeded, so the change does not count as a failure.
  EXPECT_EQ(again->failures, 0);
}

TEST_F(SettleFile, VanishedFileIsReportedAndTheWorkerGoesOn) {
  WorkerData it = item(false);
  // The status then fails, which is not taken for a change; the removal is tried and reports the
  // missing file.
  fs::remove(path_);
  LogCapture log;
  it.Settle(Delivery::Delivered, 0);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[0].find("Removing " + path_), std::string::npos);
  EXPECT_TRUE(LogCapture::atLevel(log.lines()[1], tlog::Level::Error));
  EXPECT_NE(log.lines()[1].find("[ERROR - 14] Unable to remove " + path_ + " - remove " + path_ +
                                ": no such file or directory"),
            std::string::npos)
      << log.lines()[1];
}

TEST_F(SettleFile, ItemCarriesTheFileAsTheSendWorkerDeliversIt) {
  // An hour back, so that a ModTime taken from the current time would not pass.
  fs::last_write_time(path_, fs::file_time_type::clock::now() - std::chrono::hours(1));
  struct stat status;
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  WorkerData it = item(false);
  // The 7 bytes make two groups of three and one single byte: 12 characters, the last two of them
  // padding.
  EXPECT_EQ(it.Data, "PGNhbGwvPg==");
  EXPECT_EQ(it.ModTime, static_cast<double>(status.st_mtim.tv_sec));
  EXPECT_EQ(it.Path, path_);
  EXPECT_FALSE(it.Keep);
  EXPECT_FALSE(it.LogAsRows);
  EXPECT_TRUE(it.Settle);
}

}  // namespace tandrel
