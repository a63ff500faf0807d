#include "filemode/file_item.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

class SettleFile : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("call.xml");
    std::ofstream(path_) << "<call/>";
  }
  // The item the intake or the scan makes of the file.
  WorkerData item(bool keep) {
    struct stat status;
    EXPECT_EQ(stat(path_.c_str(), &status), 0);
    return fileItem("<call/>", status, path_, keep);
  }

  TempDirectory dir_{"settle"};
  std::string path_;
};

TEST_F(SettleFile, DeliveredFileIsRemoved) {
  LogCapture log;
  item(false).Settle(true);
  EXPECT_FALSE(fs::exists(path_));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("Removing " + path_), std::string::npos);
  EXPECT_TRUE(LogCapture::atLevel(log.lines()[0], tlog::Level::Info));
}

TEST_F(SettleFile, FailedDeliveryKeepsTheFileAndSaysSo) {
  LogCapture log;
  item(false).Settle(false);
  EXPECT_TRUE(fs::exists(path_));
  auto kept = log.matching("[ERROR - 14] Delivery failed, keeping " + path_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(LogCapture::atLevel(kept[0], tlog::Level::Error));
  EXPECT_TRUE(log.matching("Removing").empty());
}

TEST_F(SettleFile, KeepLeavesTheFileWhateverTheOutcome) {
  LogCapture log;
  item(true).Settle(true);
  item(true).Settle(false);
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SettleFile, VanishedFileIsReportedAndTheWorkerGoesOn) {
  WorkerData it = item(false);
  fs::remove(path_);
  LogCapture log;
  it.Settle(true);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[0].find("Removing " + path_), std::string::npos);
  EXPECT_TRUE(LogCapture::atLevel(log.lines()[1], tlog::Level::Error));
  EXPECT_NE(log.lines()[1].find("[ERROR - 14] Unable to remove " + path_ + " - remove " + path_ +
                                ": no such file or directory"),
            std::string::npos)
      << log.lines()[1];
}

TEST_F(SettleFile, ItemCarriesTheFileAsTheSendWorkerDeliversIt) {
  fs::last_write_time(path_, fs::file_time_type::clock::now() - std::chrono::hours(1));
  struct stat status;
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  WorkerData it = item(false);
  EXPECT_EQ(it.Data, "PGNhbGwvPg==");
  EXPECT_EQ(it.ModTime, static_cast<double>(status.st_mtim.tv_sec));
  EXPECT_EQ(it.Path, path_);
  EXPECT_FALSE(it.Keep);
  EXPECT_FALSE(it.LogAsRows);
  EXPECT_TRUE(it.Settle);
  EXPECT_TRUE(item(true).Keep);
}
