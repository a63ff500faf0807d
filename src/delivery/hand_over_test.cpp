#include "delivery/hand_over.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "testing/log_capture.h"
#include "testing/spooled_body.h"
#include "testing/temp_dir.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;

struct HandOverTest : testing::Test {
  TempDirectory tmp{"hand_over_test"};
  SendChannel ch;
  std::vector<Delivery> settled;

  // A row as the database poll makes it: settled against its poll.
  WorkerData row(Spool* spool) {
    WorkerData item;
    item.Data = "W10=";
    item.Path = "cad";
    item.LogAsRows = true;
    item.SpoolOnFailure = spool;
    item.Settle = [this](Delivery d, long) { settled.push_back(d); };
    return item;
  }
  // A Flex answer: nothing settles it but the spool.
  static WorkerData answer() {
    WorkerData item;
    item.Data = "PGEvPg==";
    item.Path = "dex:1";
    item.Keep = true;
    return item;
  }
  std::unique_ptr<Spool> spool(std::string_view name = "spool") {
    return std::move(Spool::open(tmp.file(name), Endpoint::Avl).value());
  }
  // A spool that cannot be written: a file stands where its directory should be.
  std::unique_ptr<Spool> unwritable() {
    std::ofstream(tmp.file("spool")) << "in the way";
    return Spool::unopened(tmp.file("spool"), Endpoint::Avl);
  }
  // The item a worker takes while `hand` runs.
  std::optional<WorkerData> takenDuring(const std::function<void()>& hand) {
    std::optional<WorkerData> taken;
    std::thread worker([&] { taken = ch.take(); });
    hand();
    worker.join();
    return taken;
  }
};

std::stop_token stopped() {
  std::stop_source source;
  source.request_stop();
  return source.get_token();
}

}  // namespace

TEST_F(HandOverTest, ARowTakenByAWorkerGoesAsItIs) {
  LogCapture log;
  auto kept = spool();
  auto taken = takenDuring([&] { handOver(ch, kept.get(), row(kept.get()), {}); });
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->Data, "W10=");
  EXPECT_EQ(taken->SpoolOnFailure, kept.get());
  EXPECT_EQ(kept->count(), 0u) << "on disk only once its delivery fails";
  EXPECT_TRUE(settled.empty()) << "its worker settles it";
}

// Kept with its body, whether its data is in memory or, for the rows of a
// large poll, in a file.
TEST_F(HandOverTest, ARowNoWorkerTookBeforeTheStopIsKept) {
  std::ofstream(tmp.file("rows")) << "[]";
  for (bool inFile : {false, true}) {
    LogCapture log;
    settled.clear();
    auto kept = spool(inFile ? "spool-of-a-file" : "spool");
    WorkerData item = row(kept.get());
    if (inFile) {
      item.Data.clear();
      item.DataFile = OpenFile::open(tmp.file("rows")).value();
    }
    handOver(ch, kept.get(), std::move(item), stopped());
    EXPECT_EQ(kept->count(), 1u);
    EXPECT_EQ(settled, std::vector<Delivery>{Delivery::Kept});
    EXPECT_EQ(log.matching("Delivery failed, keeping cad in the spool").size(), 1u);
    EXPECT_EQ(onlySpooledBody(tmp.file(inFile ? "spool-of-a-file" : "spool")), "W10=") << inFile;
  }
}

TEST_F(HandOverTest, ARowTheSpoolCannotTakeAtTheStopStaysUnsettled) {
  LogCapture log;
  for (bool withSpool : {true, false}) {
    settled.clear();
    auto kept = withSpool ? unwritable() : nullptr;
    handOver(ch, kept.get(), row(kept.get()), stopped());
    EXPECT_TRUE(settled.empty()) << withSpool << ": its rows are read again at the next start";
  }
}

TEST_F(HandOverTest, AnAnswerIsOnDiskBeforeAWorkerTakesIt) {
  LogCapture log;
  auto kept = spool();
  auto taken = takenDuring([&] { handOver(ch, kept.get(), answer(), {}, 1min); });
  ASSERT_TRUE(taken);
  EXPECT_EQ(kept->count(), 1u);
  EXPECT_EQ(taken->Body, "PGEvPg==") << "the avl body, built once";
  EXPECT_EQ(taken->SpoolOnFailure, nullptr) << "already kept";
  ASSERT_TRUE(taken->Settle);
  taken->Settle(Delivery::Delivered, 0);
  EXPECT_EQ(kept->count(), 0u);
}

TEST_F(HandOverTest, AnAnswerNoWorkerTakesInTimeIsLeftToTheSpool) {
  LogCapture log;
  auto kept = spool();
  const auto began = std::chrono::steady_clock::now();
  handOver(ch, kept.get(), answer(), {}, 20ms);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 20ms);
  EXPECT_EQ(kept->count(), 1u);
  // The spool sends it itself: a worker now gets it from there.
  std::stop_source stopResend;
  std::thread resend([&] { kept->resendLoop(ch, stopResend.get_token()); });
  auto again = ch.take(stopResend.get_token());
  stopResend.request_stop();
  resend.join();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Body, "PGEvPg==");
}

TEST_F(HandOverTest, AnAnswerTheSpoolCannotTakeWaitsForAWorker) {
  LogCapture log;
  auto kept = unwritable();
  auto taken = takenDuring([&] { handOver(ch, kept.get(), answer(), {}, 1ms); });
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->Body, "PGEvPg==");
  EXPECT_EQ(taken->SpoolOnFailure, kept.get()) << "kept if its delivery fails";
  EXPECT_EQ(log.matching("Unable to keep dex:1 in the spool").size(), 1u);
}

}  // namespace tandrel
