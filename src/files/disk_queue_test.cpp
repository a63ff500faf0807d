/*
 * Drives a real queue in a temporary directory and checks what is on disk as well as what the
 * queue reports. The persistence tests let one queue go, or leave it idle, and open another on the
 * same path, so the second has just the directory to learn from. The others watch the byte total
 * against the limit, pushes from several threads, and records set aside as damaged. Two tests at
 * the end exercise writeFileDurably and stateDirectory directly.
 */
#include "files/disk_queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "files/durable.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tandrel {

namespace fs = std::filesystem;

namespace {

class DiskQueueTest : public ::testing::Test {
 protected:
  // Declared before `dir`, which is computed from it: members are initialized in the order of
  // declaration.
  TempDirectory tmp{"disk_queue_test"};
  std::string dir = tmp.file("spool/items");

  // EXPECT_ rather than ASSERT_, because ASSERT_ returns without a value and so needs a void
  // function.
  std::unique_ptr<DiskQueue> open(uint64_t limit = 1 << 20) {
    auto q = DiskQueue::open(dir, limit);
    EXPECT_TRUE(q.ok()) << q.status().message();
    return std::move(q.value());
  }

  std::vector<std::string> contents(const DiskQueue& q) {
    std::vector<std::string> out;
    for (const auto& id : q.ids()) out.push_back(q.read(id).value());
    return out;
  }
};

}  // namespace

TEST_F(DiskQueueTest, KeepsRecordsInOrderAcrossReopening) {
  {
    auto q = open();
    ASSERT_TRUE(q->push("first").ok());
    // The explicit length keeps the NUL and what follows it; built from the bare literal, the
    // string would end after "sec".
    auto second = q->push(std::string("sec\0ond", 7));
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(q->push("third").ok());
    ASSERT_TRUE(q->remove(second.value()).ok());
    // 5 bytes of "first" and 5 of "third"; the 7 of the removed record are taken off again.
    EXPECT_EQ(q->bytes(), 10u);
  }
  // The next run finds what was left, and what it adds comes after.
  auto q = open();
  EXPECT_EQ(q->count(), 2u);
  EXPECT_EQ(q->bytes(), 10u);
  ASSERT_TRUE(q->push("fourth").ok());
  EXPECT_EQ(contents(*q), (std::vector<std::string>{"first", "third", "fourth"}));
  // Masking with perms::all drops the set-id and sticky bits, so exactly 0700 is compared.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(DiskQueueTest, LeavesOutWhatACrashLeftHalfWritten) {
  open()->push("whole");
  // The name begins with the prefix isTemporaryName looks for. Each stream is a temporary, closed
  // at the end of its statement, so both files are complete before the queue opens.
  std::ofstream(dir + "/.tmp-123-1") << "half";
  std::ofstream(dir + "/notes.txt") << "not a record";
  auto q = open();
  EXPECT_EQ(contents(*q), std::vector<std::string>{"whole"});
  EXPECT_FALSE(fs::exists(dir + "/.tmp-123-1"));
  EXPECT_TRUE(fs::exists(dir + "/notes.txt"));  // not ours to remove
}

TEST_F(DiskQueueTest, IsFullAtItsLimitButNeverRefusesARecordInHand) {
  // With a limit of 10, 5 bytes are below it; the next 8 are accepted and make 13, which is full;
  // removing them brings the total back to 5.
  auto q = open(10);
  ASSERT_TRUE(q->push("12345").ok());
  EXPECT_FALSE(q->full());
  ASSERT_TRUE(q->push("67890xyz").ok());
  EXPECT_TRUE(q->full());
  EXPECT_EQ(q->count(), 2u);
  ASSERT_TRUE(q->remove(q->ids().back()).ok());
  EXPECT_FALSE(q->full());
}

TEST_F(DiskQueueTest, RemovingARecordTwiceIsNoError) {
  auto q = open();
  auto id = q->push("x").value();
  EXPECT_TRUE(q->remove(id).ok());
  EXPECT_TRUE(q->remove(id).ok());
  EXPECT_EQ(q->count(), 0u);
  // The total is unsigned: taking the size off a second time would wrap to a huge number instead
  // of staying 0.
  EXPECT_EQ(q->bytes(), 0u);
}

TEST_F(DiskQueueTest, ConcurrentPushesAllLandInOrderOfTheirIds) {
  auto q = open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&q, t] {
      // Thread t pushes t * 100 to t * 100 + 24, and how the threads interleave differs from run
      // to run. So the test compares ids, not contents.
      for (int i = 0; i < 25; ++i) q->push(std::to_string(t * 100 + i));
    });
  }
  for (auto& t : threads) t.join();
  auto ids = q->ids();
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // A second queue on the same directory must derive the same order from the files alone.
  EXPECT_EQ(open()->ids(), ids);
}

TEST_F(DiskQueueTest, ARecordSetAsideIsNamedCountedAndNeverReadAgain) {
  LogCapture log;
  // Outlives both runs, so the count adds up to 2 while each queue starts afresh.
  std::atomic<uint64_t> damaged{0};
  for (int run = 1; run <= 2; ++run) {
    // The next run takes the last id again: the damaged copy stays.
    auto q = open();
    auto bad = q->push("bad").value();
    EXPECT_EQ(bad, "0000000000000001.rec");
    q->setAside(bad, "the checksum does not match", &damaged);
    EXPECT_EQ(q->count(), 0u);
    EXPECT_EQ(q->bytes(), 0u);
  }
  EXPECT_EQ(damaged.load(), 2u);
  EXPECT_EQ(open()->count(), 0u);
  EXPECT_TRUE(fs::exists(dir + "/0000000000000001.rec.damaged"));
  // moveNoReplace finds the first ".damaged" name taken, and numberedName puts "~2" before the
  // last extension, which is ".damaged" and not ".rec".
  EXPECT_TRUE(fs::exists(dir + "/0000000000000001.rec~2.damaged"));
  auto named = log.matching("0000000000000001.rec is damaged (the checksum does not match)");
  ASSERT_EQ(named.size(), 2u);
  EXPECT_TRUE(LogCapture::atLevel(named[0], tlog::Level::Error));
}

TEST_F(DiskQueueTest, FailsClearlyWhereTheDirectoryCannotBe) {
  // The plain file takes the place of the parent of "spool/items", so the directory cannot be
  // made.
  std::ofstream(tmp.file("spool")) << "a file, not a directory";
  auto q = DiskQueue::open(dir, 100);
  ASSERT_FALSE(q.ok());
  EXPECT_NE(q.status().message().find("not a directory"), std::string::npos)
      << q.status().message();
}

TEST(DurableTest, ReplacesAFileWholeAndLeavesNoTemporaryName) {
  TempDirectory tmp{"durable_test"};
  std::string path = tmp.file("checkpoint");
  ASSERT_TRUE(writeFileDurably(path, "one").ok());
  ASSERT_TRUE(writeFileDurably(path, "two").ok());
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "two");
  // One entry is the checkpoint itself; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

  // The parent is not created on the way: opening the temporary file fails first.
  Status missing = writeFileDurably(tmp.file("none/checkpoint"), "x");
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(fs::exists(tmp.file("none")));
}

TEST(DurableTest, StateDirectoryFollowsTheServiceManager) {
  const struct {
    const char* env;
    const char* want;
  } cases[] = {
      {nullptr, "state"},
      {"", "state"},
      {"/var/lib/dispatch-tandrel", "/var/lib/dispatch-tandrel"},
      {"/var/lib/a:/var/lib/b", "/var/lib/a"},
  };
  for (const auto& c : cases) {
    if (c.env) {
      setenv("STATE_DIRECTORY", c.env, 1);
    } else {
      unsetenv("STATE_DIRECTORY");
    }
    EXPECT_EQ(stateDirectory(), c.want) << (c.env ? c.env : "(unset)");
  }
  // The environment belongs to the whole process, so later tests would see the last value.
  unsetenv("STATE_DIRECTORY");
}

}  // namespace tandrel
