#include "ctl/waiting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "delivery/spool.h"
#include "files/disk_queue.h"
#include "files/files.h"
#include "testing/temp_dir.h"

namespace tandrel {
namespace {

// Sets the time `path` was last written.
void writtenAt(const std::string& path, int64_t when) {
  struct utimbuf times {
    static_cast<time_t>(when), static_cast<time_t>(when)
  };
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

Result<std::string> spooledPath(std::string_view record) {
  auto item = decodeSpooledItem(record);
  if (!item.ok()) return item.status();
  return item.value().path;
}

TEST(Waiting, CountsTheRecordsAndNamesTheOldestWithoutChangingAnything) {
  TempDirectory dir("waiting");
  const std::string spool = dir.file("spool");
  auto queue = DiskQueue::open(spool, UINT64_MAX);
  ASSERT_TRUE(queue.ok());
  const std::string first = encodeSpooledItem({false, true, "calls", "[{\"id\":\"1\"}]"});
  const std::string second = encodeSpooledItem({false, true, "calls", "[{\"id\":\"2\"}]"});
  auto a = queue.value()->push(first);
  auto b = queue.value()->push(second);
  auto c = queue.value()->push("tandrel-spool 2 00000000\ndamaged");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  writtenAt(spool + "/" + a.value(), 1000);
  writtenAt(spool + "/" + b.value(), 2000);
  // Reading changes nothing in the directory.
  const auto before = listDirectory(spool);

  WaitingPlace place = readRecords(spool, spooledPath);
  EXPECT_TRUE(place.present);
  EXPECT_EQ(place.items, 2u);
  EXPECT_EQ(place.bytes, first.size() + second.size());
  EXPECT_EQ(place.damaged, 1u);
  ASSERT_TRUE(place.oldest);
  EXPECT_EQ(place.oldest->path, spool + "/" + a.value());
  EXPECT_EQ(place.oldest->about, "calls");
  EXPECT_EQ(place.oldest->since, 1000);
  EXPECT_EQ(listDirectory(spool).value(), before.value());
}

TEST(Waiting, AMissingDirectoryHoldsNothingAndIsNoError) {
  TempDirectory dir("waiting");
  WaitingPlace place = readRecords(dir.file("spool"), spooledPath);
  EXPECT_FALSE(place.present);
  EXPECT_EQ(place.error, "");
  EXPECT_EQ(place.items, 0u);
  EXPECT_FALSE(statPath(dir.file("spool")).ok());
}

TEST(Waiting, KeptFilesAreTheRegularFilesOldestFirst) {
  TempDirectory dir("kept");
  for (auto [name, when] : {std::pair{"b.xml", 3000}, {"a.xml", 2000}}) {
    ASSERT_EQ(mkdir(dir.path().c_str(), 0700) == 0 || errno == EEXIST, true);
    FILE* f = std::fopen(dir.file(name).c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("<call/>", f);
    std::fclose(f);
    writtenAt(dir.file(name), when);
  }
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  WaitingPlace place = readFiles(dir.path());
  EXPECT_EQ(place.items, 2u);
  EXPECT_EQ(place.bytes, 14u);
  ASSERT_TRUE(place.oldest);
  EXPECT_EQ(place.oldest->path, dir.file("a.xml"));
}

TEST(Waiting, SummaryNamesEachPlaceThatHoldsSomething) {
  Waiting w;
  EXPECT_EQ(waitingSummary(w, 100), "nothing");
  w.spool.items = 3;
  w.spool.bytes = 1200;
  w.spool.oldest = OldestWaiting{"/s/spool/0000000000000001.rec", "calls", 100 - 300};
  w.comments.items = 1;
  w.comments.bytes = 80;
  EXPECT_EQ(waitingSummary(w, 100),
            "3 spooled items (1200 bytes, the oldest 5m0s old); 1 pending comment (80 bytes)");
  EXPECT_EQ(ageText(40, 100), "1m0s");
  EXPECT_EQ(ageText(200, 100), "0s");
}

}  // namespace
}  // namespace tandrel
