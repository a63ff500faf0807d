/*
 * Exercises the record format in memory first, then Spool objects on a temporary directory. Under
 * the fixture a resend loop on its own thread offers stored records on a channel, and the test
 * plays the send worker: it takes an item and reports the outcome through Settle, which decides
 * whether the record goes or stays. A short takeFor that returns nothing shows that no item is
 * offered. A second Spool on the same directory stands for the relay's next run.
 */
#include "delivery/spool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "testing/log_capture.h"
#include "testing/state_records.h"
#include "testing/temp_dir.h"
#include "text/crypto.h"

namespace tandrel {

using namespace std::chrono_literals;

TEST(SpooledItem, RecordsReadBackExactly) {
  // The path with line breaks could pass for header text, and the body holds a NUL and a 0xff
  // byte. Its explicit length of 10 keeps the bytes from the NUL on, which a plain C string would
  // drop.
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

// Records as release 2.3.0's encoder wrote them, without a checksum (also
// seeds of the fuzzer spool_record).
constexpr std::string_view kRowsOf230 =
    "tandrel-spool 1\ndispatch rows 3\ncad\n[{\"call\":\"C-1001\",\"type\":\"FIRE\"}]";
constexpr std::string_view kPositionOf230 =
    "tandrel-spool 1\navl item 4\nodbc\n"
    "{\"deviceNumber\":\"E4\",\"latitude\":45.5,\"longitude\":-93.25}";

TEST(SpooledItem, RecordsAreCheckedWhenRead) {
  const std::string body = R"([{"call":"C-1001","type":"FIRE"}])";
  const std::string whole = encodeSpooledItem({false, true, "cad", body});
  // The format's name and version fill bytes 0 to 15, the checksum 16 to 23, and the line break is
  // byte 24. The cases below rely on this: byte 14 is the version digit, byte 18 is in the
  // checksum, and a cut at 20 ends inside it.
  ASSERT_EQ(whole.substr(0, 25), "tandrel-spool 2 " + whole.substr(16, 8) + "\n");
  // A path length near 2^64, with a checksum that matches it.
  const std::string huge = "dispatch rows 18446744073709551615\ncad\nbody";
  // The number in huge is 2^64 - 1: it fits 64 bits, but adding an offset to it would wrap to a
  // small value. One more no longer fits, so that case fails as a malformed header instead.
  expectStateRecordCases(
      {
          {"a new record", whole, nullptr},
          {"a record of 2.3.0", std::string(kRowsOf230), nullptr},
          {"cut short", whole.substr(0, whole.size() - 3), "the checksum does not match"},
          {"cut in its header", whole.substr(0, 20), "not a spooled item"},
          {"a byte of the body changed", withByteChanged(whole, whole.size() - 4, 0x20),
           "the checksum does not match"},
          {"a byte of the checksum changed", withByteChanged(whole, 18, 0x20),
           "the checksum does not match"},
          {"a byte of the version changed", withByteChanged(whole, 14, 0x20), "not a spooled item"},
          {"a length near 2^64", "tandrel-spool 2 " + crc32Hex(huge) + "\n" + huge,
           "the path's length runs past the record"},
          {"a length near 2^64 in a record of 2.3.0", "tandrel-spool 1\n" + huge,
           "the path's length runs past the record"},
          {"a length past 2^64", "tandrel-spool 1\ndispatch rows 18446744073709551616\ncad\nb",
           "not a spooled item"},
          {"a length with a leading zero", "tandrel-spool 1\ndispatch rows 03\ncad\nbody",
           "not a spooled item"},
          {"an unknown endpoint", "tandrel-spool 1\nsoap rows 3\ncad\nbody", "not a spooled item"},
          {"an empty file", "", "not a spooled item"},
      },
      decodeSpooledItem, [&](const SpooledItem& item) {
        EXPECT_EQ(item.path, "cad");
        EXPECT_EQ(item.body, body);
        EXPECT_TRUE(item.logAsRows);
        EXPECT_FALSE(item.avl);
      });
  auto position = decodeSpooledItem(kPositionOf230);
  ASSERT_TRUE(position.ok());
  EXPECT_TRUE(position.value().avl);
  EXPECT_FALSE(position.value().logAsRows);
  EXPECT_EQ(position.value().path, "odbc");
}

namespace {

class SpoolTest : public testing::Test {
 protected:
  TempDirectory tmp{"spool_test"};
  Endpoint endpoint = Endpoint::Dispatch;
  SendChannel ch;
  FailureEpisode writes;
  std::vector<std::unique_ptr<Spool>> spools_;  // a test may start the next run's
  ThreadGroup threads_;                         // last: the resend loops end before the spools go

  // Opens the spool for the current endpoint, so a test sets that first. The loop holds the
  // Spool's own address, which stays valid when spools_ grows. An earlier spool keeps running and
  // shares ch, so after a second start() the next item is surely the new spool's only while the
  // earlier one waits out a pause.
  Spool& start(uint64_t limit = kSpoolLimitBytes) {
    Spool* spool =
        spools_.emplace_back(std::move(Spool::open(tmp.file("spool"), endpoint, limit).value()))
            .get();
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

// Settle drives the course: Delivered removes the first record and lets the second follow at once,
// Failed leaves the second on disk and starts a pause.
TEST_F(SpoolTest, KeptItemsWaitTheirPauseThenGoOldestFirstUntilDelivered) {
  endpoint = Endpoint::Dispatch;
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
  // Nothing was kept through next, so the gauge gets the count found on disk. A record counts
  // until it is settled, even if the loop has already offered it.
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
  endpoint = Endpoint::Dispatch;
  Spool& spool = start();
  LogCapture log;
  // The third argument is the HTTP code of the refusal. It puts the item on the refused schedule,
  // whose wait is the 1m0s in the log line.
  ASSERT_TRUE(spool.keep(item("refused"), "body r", 401));
  ASSERT_EQ(log.matching("[ERROR - 14] Delivery refused with HTTP code 401, keeping refused in "
                         "the spool; sending it again in 1m0s")
                .size(),
            1u);
  EXPECT_TRUE(LogCapture::atLevel(log.lines().back(), tlog::Level::Error));
  EXPECT_FALSE(ch.takeFor(200ms)) << "a refused item waits for its pause";
  ASSERT_TRUE(spool.keep(item("failed"), "body f"));
  // Ends the pause of the failed item alone. The refused one is older and would come first if both
  // shared a schedule.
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
  // The refusal now comes through Settle instead of keep(), yet logs the same line with its own
  // code. The wait is 1m0s again, not lengthened by the previous run's refusal.
  again->Settle(Delivery::Refused, 403);
  EXPECT_EQ(log.matching("[ERROR - 14] Delivery refused with HTTP code 403, keeping refused in "
                         "the spool; sending it again in 1m0s")
                .size(),
            1u);
  EXPECT_EQ(next.count(), 1u);
  EXPECT_FALSE(ch.takeFor(300ms));
}

TEST_F(SpoolTest, ItemsKeptForTheOtherEndpointAreLeftOnDisk) {
  endpoint = Endpoint::Avl;
  // Opened without start(), so no loop offers its records and anything taken from ch could only
  // come from the Dispatch spool.
  Spool* avl = Spool::open(tmp.file("spool"), endpoint).value().release();
  ASSERT_TRUE(avl->keep(item("position"), "{}"));
  endpoint = Endpoint::Dispatch;
  Spool& spool = start();
  EXPECT_FALSE(ch.takeFor(300ms));
  EXPECT_EQ(spool.count(), 1u);
  delete avl;
}

TEST_F(SpoolTest, DamagedRecordsAreSetAsideNamedAndCountedNeverSent) {
  LogCapture log;
  endpoint = Endpoint::Dispatch;
  {
    // No loop runs on this spool, and it is closed before the files are altered. Records are
    // numbered from 1 in the order kept, so "cut" is 2 and "changed" is 3.
    auto before = std::move(Spool::open(tmp.file("spool"), endpoint).value());
    for (const char* path : {"first", "cut", "changed", "last"}) {
      ASSERT_TRUE(before->keep(item(path), std::string("body of ") + path));
    }
  }
  const auto damage = [&](const std::string& id, auto change) {
    std::string file = tmp.file("spool/" + id);
    std::ifstream in(file, std::ios::binary);
    std::string record((std::istreambuf_iterator<char>(in)), {});
    change(record);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << record;
  };
  // Both changes stay within the body, so the header still parses and only the checksum tells. The
  // cut turns "body of cut" into "body o"; the flipped bit turns "changed" into "changdd" at the
  // same length.
  damage("0000000000000002.rec", [](std::string& r) { r.resize(r.size() - 5); });
  damage("0000000000000003.rec", [](std::string& r) { r[r.size() - 2] ^= 0x01; });
  // A directory under a record's name cannot be read as a file, but it is neither renamed nor
  // counted as damaged.
  std::filesystem::create_directory(tmp.file("spool/0000000000000005.rec"));
  std::ofstream(tmp.file("spool/0000000000000006.rec"), std::ios::binary) << kRowsOf230;

  Gauge waiting{0};
  std::atomic<uint64_t> damaged{0};
  Spool& spool = start();
  spool.reportTo(&waiting, nullptr, &damaged);
  std::vector<std::string> sent;
  for (int i = 0; i < 3; ++i) {
    auto next = ch.takeFor(5s);
    ASSERT_TRUE(next);
    sent.push_back(next->Path);
    next->Settle(Delivery::Delivered, 0);
  }
  EXPECT_FALSE(ch.takeFor(300ms));
  EXPECT_EQ(sent, (std::vector<std::string>{"first", "last", "cad"}));
  EXPECT_EQ(damaged.load(), 2u);
  // Six entries less three delivered and two set aside leave one.
  EXPECT_EQ(spool.count(), 1u) << "the directory is left where it is, and named";
  EXPECT_EQ(waiting.load(), 1);
  EXPECT_TRUE(std::filesystem::exists(tmp.file("spool/0000000000000002.rec.damaged")));
  EXPECT_TRUE(std::filesystem::exists(tmp.file("spool/0000000000000003.rec.damaged")));
  for (const char* id : {"0000000000000002.rec", "0000000000000003.rec"}) {
    auto named = log.matching(std::string(id) + " is damaged (the checksum does not match)");
    ASSERT_EQ(named.size(), 1u) << id;
    EXPECT_TRUE(LogCapture::atLevel(named[0], tlog::Level::Error));
  }
  EXPECT_EQ(log.matching("0000000000000005.rec again, leaving it").size(), 1u);
}

TEST_F(SpoolTest, AdmittedItemsAreOnDiskFromTheFirstAttemptOn) {
  endpoint = Endpoint::Avl;
  Spool& spool = start();
  WorkerData position = item("cad");
  position.Data = R"({"deviceNumber":"E1"})";
  // Writes the record, moves Data into Body and sets Settle, but offers nothing on the channel:
  // the first attempt is the caller's, and the record counts as under way until the caller settles
  // it.
  spool.admit(position);
  EXPECT_EQ(spool.count(), 1u);
  EXPECT_EQ(position.Body, R"({"deviceNumber":"E1"})");
  EXPECT_TRUE(position.Data.empty());
  ASSERT_TRUE(position.Settle);
  EXPECT_FALSE(ch.takeFor(200ms)) << "under way: the spool does not send it too";

  position.Settle(Delivery::Kept, 0);  // no worker took it: the spool's now
  // Kept hands the record to the loop with no serviceAnswered() needed to end a pause.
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
  endpoint = Endpoint::Avl;
  // The ten-byte body alone reaches the limit of 10, whether or not the header counts.
  Spool* spool = &start(10);
  EXPECT_FALSE(spool->full());
  ASSERT_TRUE(spool->keep(item("a"), "0123456789"));
  EXPECT_TRUE(spool->full());
  // The waiting poll tells it is alive while the service takes nothing.
  std::atomic<int> told = 0;
  // Waiting for two calls, not one, shows that the callback is repeated while waitForRoom()
  // blocks.
  std::jthread poll([&] { EXPECT_TRUE(spool->waitForRoom({}, [&] { ++told; })); });
  while (told.load() < 2) std::this_thread::sleep_for(10ms);
  // Without this the kept item would sit out its pause, and it is its delivery that frees the
  // room.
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
  EXPECT_FALSE(Spool::open(tmp.file("spool"), Endpoint::Dispatch).ok());
}

// A disk that cannot take the spool's records (here a file in the way of
// its directory) is said once when keeping starts to fail and once when it
// works again, however many items it refused meanwhile.
TEST(Spool, WritesThatFailAreLoggedOncePerEpisode) {
  LogCapture log;
  TempDirectory tmp{"spool_test"};
  std::ofstream(tmp.file("spool")) << "a file";
  // open() would reject this path. A spool made unopened leaves keep() to try the disk, so it can
  // recover later without a new object.
  std::unique_ptr<Spool> spool = Spool::unopened(tmp.file("spool"), Endpoint::Dispatch);
  Gauge waiting{0};
  FailureEpisode writes;
  spool->reportTo(&waiting, &writes);
  WorkerData item;
  item.Path = "cad";
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(spool->keep(item, "body"));
  EXPECT_TRUE(writes.failing());
  EXPECT_EQ(log.matching("[ERROR - 14] Unable to keep cad in the spool: ").size(), 1u);

  std::filesystem::remove(tmp.file("spool"));
  // The first success ends the episode and logs the recovery, the second adds no line. Equal items
  // are kept as separate records and no loop runs to send them, so waiting ends at 2.
  EXPECT_TRUE(spool->keep(item, "body"));
  EXPECT_TRUE(spool->keep(item, "body"));
  EXPECT_FALSE(writes.failing());
  EXPECT_EQ(log.matching(" takes items again").size(), 1u);
  EXPECT_EQ(log.matching("[ERROR - 14] Unable to keep").size(), 1u);
  EXPECT_EQ(waiting.load(), 2);
}

}  // namespace tandrel
