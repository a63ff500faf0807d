#include "delivery/send_outcome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

TEST(ClassifyStatus, DeliveredRefusedOrWorthRetrying) {
  struct Case {
    long status;
    bool delivered;
    bool stop;
    const char* text;  // the error's text, or the logged line when delivered
    bool logged;
  } cases[] = {
      {200, true, false, "Sent with HTTP code: 200", true},
      {204, true, false, "Sent with HTTP code: 204", true},
      {304, true, false, "Sent with HTTP code: 304", true},
      {399, true, false, "Sent with HTTP code: 399", true},
      {400, false, true, "[ERROR - 13] Aborting due to client error: 400", false},
      {404, false, true, "[ERROR - 13] Aborting due to client error: 404", false},
      {499, false, true, "[ERROR - 13] Aborting due to client error: 499", false},
      {500, false, false, "[ERROR - 12] Retrying due to server error: 500", true},
      {503, false, false, "[ERROR - 12] Retrying due to server error: 503", true},
      {599, false, false, "[ERROR - 12] Retrying due to server error: 599", true},
  };
  for (const auto& c : cases) {
    LogCapture log;
    Status st = classifyStatus(c.status);
    EXPECT_EQ(st.ok(), c.delivered) << c.status;
    EXPECT_EQ(st.isStop(), c.stop) << c.status;
    if (!c.delivered) {
      EXPECT_EQ(st.message(), c.text) << c.status;
    }
    EXPECT_EQ(log.matching(c.text).size(), c.logged ? 1u : 0u) << c.status;
    EXPECT_EQ(log.lines().size(), c.logged ? 1u : 0u) << c.status;
  }
  LogCapture log;
  classifyStatus(503);
  EXPECT_TRUE(LogCapture::atLevel(log.lines().at(0), tlog::Level::Error));
}

class SettleFile : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("call.xml");
    std::ofstream(path_) << "<call/>";
  }
  WorkerData item(bool keep) { return WorkerData{"PGNhbGwvPg==", 1, path_, keep}; }

  TempDirectory dir_{"settle"};
  std::string path_;
};

TEST_F(SettleFile, DeliveredFileIsRemoved) {
  LogCapture log;
  settleFile(item(false), true);
  EXPECT_FALSE(fs::exists(path_));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("Removing " + path_), std::string::npos);
  EXPECT_TRUE(LogCapture::atLevel(log.lines()[0], tlog::Level::Info));
}

TEST_F(SettleFile, FailedDeliveryKeepsTheFileAndSaysSo) {
  LogCapture log;
  settleFile(item(false), false);
  EXPECT_TRUE(fs::exists(path_));
  auto kept = log.matching("[ERROR - 14] Delivery failed, keeping " + path_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(LogCapture::atLevel(kept[0], tlog::Level::Error));
  EXPECT_TRUE(log.matching("Removing").empty());
}

TEST_F(SettleFile, KeepLeavesTheFileWhateverTheOutcome) {
  LogCapture log;
  settleFile(item(true), true);
  settleFile(item(true), false);
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SettleFile, VanishedFileIsReportedAndTheWorkerGoesOn) {
  fs::remove(path_);
  LogCapture log;
  settleFile(item(false), true);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[0].find("Removing " + path_), std::string::npos);
  EXPECT_TRUE(LogCapture::atLevel(log.lines()[1], tlog::Level::Error));
  EXPECT_NE(log.lines()[1].find("[ERROR - 14] Unable to remove " + path_ + " - remove " + path_ +
                                ": no such file or directory"),
            std::string::npos)
      << log.lines()[1];
}
