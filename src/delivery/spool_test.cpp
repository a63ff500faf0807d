#include "delivery/spool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tandrel {

using namespace std::chrono_literals;

TEST(SpooledItem, RecordsReadBackExactly) {
  const SpooledItem items[] = {
      {false, true, "cad", "{\"host\":{}}"},
      {true, false, "flex:15000", std::string("{\"a\":1}\n\0\xff", 10)},
      {false, false, "line\nbreak 12\n", ""},
      {false, false, "", "body"},
  };
  for (const auto& item : items) {
    auto back = decodeSpooledItem(encodeSpooledItem(item));
    ASSERT_TRUE(back.ok()) << item.path;
    EXPECT_EQ(back.value().avl, item.avl);
    EXPECT_EQ(back.value().logAsRows, item.logAsRows);
    EXPECT_EQ(back.value().path, item.path);
    EXPECT_EQ(back.value().body, item.body);
  }
}

TEST(SpooledItem, DamagedRecordsAreRefused) {
  const std::string whole = encodeSpooledItem({false, true, "cad", "body"});
  const std::string damaged[] = {
      "",
      "tandrel-spool 2\ndispatch rows 3\ncad\nbody",
      "tandrel-spool 1\nsoap rows 3\ncad\nbody",
      "tandrel-spool 1\ndispatch rows x\ncad\nbody",
      "tandrel-spool 1\ndispatch rows 30\ncad\nbody",
      "tandrel-spool 1\ndispatch rows 3\ncadX",
      whole.substr(0, 20),
  };
  for (const auto& record : damaged) {
    EXPECT_FALSE(decodeSpooledItem(record).ok()) << record;
  }
}

namespace {

class SpoolTest : public testing::Test {
 protected:
  TempDirectory tmp{"spool_test"};
  TandrelConfigCloud cloud;
  SendChannel ch;
  FailureEpisode writes;
  std::vector<std::unique_ptr<Spool>> spools_;  // a test may start the next run's
  ThreadGroup threads_;                         // last: the resend loops end before the spools go

  Spool& start(uint64_t limit = kSpoolLimitBytes) {
    Spool* spool =
        spools_.emplace_back(std::move(Spool::open(tmp.file("spool"), cloud, limit).value())).get();
    threads_.start([spool, this](std::stop_token stop) { spool->resendLoop(ch, stop); });
    return *spool;
  }

  static WorkerData item(const std::string& path) {
    WorkerData it;
    it.Path = path;
    it.LogAsRows = true;
    return it;
  }
};

}  // namespace

TEST_F(SpoolTest, KeptItemsWaitTheirPauseThenGoOldestFirstUntilDelivered) {
  cloud.Endpoint = "dispatch";
  Spool& spool = start();
  Gauge waiting{0};
  spool.reportTo(&waiting, &writes);
  ASSERT_TRUE(spool.keep(item("first"), "body 1"));
  ASSERT_TRUE(spool.keep(item("second"), "body 2"));
  EXPECT_FALSE(ch.takeFor(200ms)) << "a kept item waits for its pause";
  EXPECT_EQ(waiting.load(), 2);

  spool.serviceAnswered();  // a delivery went through: no more waiting
  auto first = ch.takeFor(5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Path, "first");
  EXPECT_EQ(first->Body, "body 1");
  EXPECT_TRUE(first->LogAsRows);
  EXPECT_EQ(first->SpoolOnFailure, nullptr);  // on disk already
  first->Settle(Delivery::Delivered, 0);

  auto second = ch.takeFor(5s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Body, "body 2");
  second->Settle(Delivery::Failed, 0);
  EXPECT_FALSE(ch.takeFor(200ms)) << "a failure starts a new pause";
  EXPECT_EQ(spool.count(), 1u);
  EXPECT_EQ(waiting.load(), 1);

  // The next run finds it and sends it at once.
  Spool& next = start();
  Gauge waitingNext{0};
  next.reportTo(&waitingNext, &writes);
  EXPECT_EQ(waitingNext.load(), 1);
  auto again = ch.takeFor(5s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Body, "body 2");
  again->Settle(Delivery::Delivered, 0);
  EXPECT_EQ(next.count(), 0u);
  EXPECT_EQ(waitingNext.load(), 0);
}

// A refusal may be the service's passing fault (a token being renewed):
// the record stays, and waits on a schedule of its own, so neither does it
// hold back what the service takes nor do the others' deliveries send it
// again and again.
TEST_F(SpoolTest, RefusedItemsStayAndWaitTheirOwnPause) {
  cloud.Endpoint = "dispatch";
  Spool& spool = start();
  LogCapture log;
  ASSERT_TRUE(spool.keep(item("refused"), "body r", 401));
  ASSERT_EQ(log.matching("[ERROR - 14] Delivery refused with HTTP code 401, keeping refused in "
                         "the spool; sending it again in 1m0s")
                .size(),
            1u);
  EXPECT_TRUE(LogCapture::atLevel(log.lines().back(), tlog::Level::Error));
  EXPECT_FALSE(ch.takeFor(200ms)) << "a refused item waits for its pause";
  ASSERT_TRUE(spool.keep(item("failed"), "body f"));
  spool.serviceAnswered();
  auto failed = ch.takeFor(5s);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->Body, "body f") << "the older refused item holds back no other";
  failed->Settle(Delivery::Delivered, 0);
  EXPECT_FALSE(ch.takeFor(300ms)) << "another's delivery does not end a refusal's pause";
  EXPECT_EQ(spool.count(), 1u);

  // The next run sends it at once; refused again, it stays again.
  Spool& next = start();
  auto again = ch.takeFor(5s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Body, "body r");
  again->Settle(Delivery::Refused, 403);
  EXPECT_EQ(log.matching("[ERROR - 14] Delivery refused with HTTP code 403, keeping refused in "
                         "the spool; sending it again in 1m0s")
                .size(),
            1u);
  EXPECT_EQ(next.count(), 1u);
  EXPECT_FALSE(ch.takeFor(300ms));
}

TEST_F(SpoolTest, ItemsKeptForTheOtherEndpointAreLeftOnDisk) {
  cloud.Endpoint = "avl";
  Spool* avl = Spool::open(tmp.file("spool"), cloud).value().release();
  ASSERT_TRUE(avl->keep(item("position"), "{}"));
  std::ofstream(tmp.file("spool/0000000000000099.rec")) << "garbage";
  cloud.Endpoint = "dispatch";
  Spool& spool = start();
  EXPECT_FALSE(ch.takeFor(300ms));
  EXPECT_EQ(spool.count(), 2u);
  delete avl;
}

TEST_F(SpoolTest, AdmittedItemsAreOnDiskFromTheFirstAttemptOn) {
  cloud.Endpoint = "avl";
  Spool& spool = start();
  WorkerData position = item("cad");
  position.Data = R"({"deviceNumber":"E1"})";
  spool.admit(position);
  EXPECT_EQ(spool.count(), 1u);
  EXPECT_EQ(position.Body, R"({"deviceNumber":"E1"})");
  EXPECT_TRUE(position.Data.empty());
  ASSERT_TRUE(position.Settle);
  EXPECT_FALSE(ch.takeFor(200ms)) << "under way: the spool does not send it too";

  position.Settle(Delivery::Kept, 0);  // no worker took it: the spool's now
  auto again = ch.takeFor(5s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Body, R"({"deviceNumber":"E1"})");
  again->Settle(Delivery::Delivered, 0);
  EXPECT_EQ(spool.count(), 0u);

  WorkerData second = item("cad");
  second.Data = R"({"deviceNumber":"E2"})";
  spool.admit(second);
  second.Settle(Delivery::Delivered, 0);
  EXPECT_EQ(spool.count(), 0u);
  EXPECT_FALSE(ch.takeFor(200ms));
}

TEST_F(SpoolTest, FullAtItsLimitAndWaitsForRoom) {
  cloud.Endpoint = "avl";
  Spool* spool = &start(10);
  EXPECT_FALSE(spool->full());
  ASSERT_TRUE(spool->keep(item("a"), "0123456789"));
  EXPECT_TRUE(spool->full());
  // The waiting poll tells it is alive while the service takes nothing.
  std::atomic<int> told = 0;
  std::jthread poll([&] { EXPECT_TRUE(spool->waitForRoom({}, [&] { ++told; })); });
  while (told.load() < 2) std::this_thread::sleep_for(10ms);
  spool->serviceAnswered();
  auto sent = ch.takeFor(5s);
  ASSERT_TRUE(sent);
  sent->Settle(Delivery::Delivered, 0);
  poll.join();  // returns once the record is gone
  EXPECT_FALSE(spool->full());
}

TEST(Spool, RefusesToOpenWhereItCannotKeepAnything) {
  TempDirectory tmp{"spool_test"};
  std::ofstream(tmp.file("spool")) << "a file";
  EXPECT_FALSE(Spool::open(tmp.file("spool"), TandrelConfigCloud{}).ok());
}

// A disk that cannot take the spool's records (here a file in the way of
// its directory) is said once when keeping starts to fail and once when it
// works again, however many items it refused meanwhile.
TEST(Spool, WritesThatFailAreLoggedOncePerEpisode) {
  LogCapture log;
  TempDirectory tmp{"spool_test"};
  std::ofstream(tmp.file("spool")) << "a file";
  std::unique_ptr<Spool> spool = Spool::unopened(tmp.file("spool"), TandrelConfigCloud{});
  Gauge waiting{0};
  FailureEpisode writes;
  spool->reportTo(&waiting, &writes);
  WorkerData item;
  item.Path = "cad";
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(spool->keep(item, "body"));
  EXPECT_TRUE(writes.failing());
  EXPECT_EQ(log.matching("[ERROR - 14] Unable to keep cad in the spool: ").size(), 1u);

  std::filesystem::remove(tmp.file("spool"));
  EXPECT_TRUE(spool->keep(item, "body"));
  EXPECT_TRUE(spool->keep(item, "body"));
  EXPECT_FALSE(writes.failing());
  EXPECT_EQ(log.matching(" takes items again").size(), 1u);
  EXPECT_EQ(log.matching("[ERROR - 14] Unable to keep").size(), 1u);
  EXPECT_EQ(waiting.load(), 2);
}

}  // namespace tandrel
