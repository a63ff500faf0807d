#include "delivery/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"

namespace tandrel {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A cache on a clock the test moves by hand, with its debug lines captured.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tlog::setLevel(tlog::Level::Debug);
    tlog::setSink([this](std::string_view line) {
      lines.emplace_back(line);
      return Status();
    });
  }
  void TearDown() override {
    tlog::setSink(nullptr);
    tlog::setLevel(tlog::Level::Info);
  }
  // The message of each captured line, in either of the logger's forms.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      std::string m;
      if (auto at = l.find(" msg="); at != std::string::npos) {
        m = l.substr(at + 5, l.size() - at - 6);
        if (!m.empty() && m.front() == '"') m = m.substr(1, m.size() - 2);
      } else {
        m = l.substr(l.find("] ") + 2);
        m.erase(m.find_last_not_of(" \n") + 1);
      }
      out.push_back(m);
    }
    lines.clear();
    return out;
  }

  Clock::time_point now = Clock::time_point{} + 1000h;
  CacheManager cache{kFileCacheRetention, [this] { return now; }};
  std::vector<std::string> lines;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(CacheTest, RecordsNewTextsAndMatchesExactBytesOnly) {
  EXPECT_FALSE(cache.AddToCache("abc"));
  EXPECT_TRUE(cache.AddToCache("abc"));
  EXPECT_EQ(messages(),
            (Lines{"New data abc added to cache; new size: 1", "Data found in cache: abc"}));
  // A hit changed nothing: the next new text makes two entries.
  EXPECT_FALSE(cache.AddToCache("ABC"));
  EXPECT_FALSE(cache.AddToCache("abc\n"));
  EXPECT_FALSE(cache.AddToCache(std::string("ab\0c", 4)));
  EXPECT_FALSE(cache.AddToCache(""));
  EXPECT_TRUE(cache.AddToCache(""));
  EXPECT_TRUE(cache.AddToCache(std::string("ab\0c", 4)));
  auto m = messages();
  EXPECT_EQ(m[0], "New data ABC added to cache; new size: 2");
  EXPECT_EQ(m[3], "New data  added to cache; new size: 5");
  EXPECT_EQ(m[4], "Data found in cache: ");
}

TEST_F(CacheTest, CleanOnEmptyCache) {
  cache.Clean();
  EXPECT_EQ(messages(), (Lines{"Purging cache. Current size: 0", "New cache size: 0"}));
  EXPECT_FALSE(cache.AddToCache("a"));
}

TEST_F(CacheTest, ExpiredEntryMatchesUntilCleanAndHitsDoNotRenew) {
  cache.AddToCache("old");
  now += 6h - 1ns;
  EXPECT_TRUE(cache.AddToCache("old"));
  cache.Clean();  // one nanosecond before its expiry: stays
  now += 1ns;
  EXPECT_TRUE(cache.AddToCache("old"));  // expired, not yet cleaned
  messages();
  cache.Clean();  // exactly at its expiry: dropped
  EXPECT_EQ(messages(), (Lines{"Purging cache. Current size: 1", "New cache size: 0"}));
  EXPECT_FALSE(cache.AddToCache("old"));  // new again, with a fresh expiry
  now += 6h - 1ns;
  cache.Clean();
  EXPECT_TRUE(cache.AddToCache("old"));
}

TEST_F(CacheTest, CleanKeepsSurvivorsInInsertionOrder) {
  cache.AddToCache("first");
  now += 1h;
  cache.AddToCache("second");
  cache.AddToCache("third");
  now += 1h;
  cache.AddToCache("fourth");
  now += 4h;  // "first" expires now
  messages();
  cache.Clean();
  EXPECT_EQ(messages(), (Lines{"Purging cache. Current size: 4", "Data second stays in cache",
                               "Data third stays in cache", "Data fourth stays in cache",
                               "New cache size: 3"}));
  EXPECT_FALSE(cache.AddToCache("first"));
  EXPECT_TRUE(cache.AddToCache("second"));
  now += 1h;
  cache.Clean();
  EXPECT_FALSE(cache.AddToCache("second"));
  EXPECT_FALSE(cache.AddToCache("third"));
  EXPECT_TRUE(cache.AddToCache("fourth"));
}

TEST_F(CacheTest, ANewRetentionAppliesToLaterEntriesAndNoneLeavesEarly) {
  cache.setRetention(2h);
  cache.AddToCache("long");
  cache.setRetention(1h);
  cache.AddToCache("short");
  now += 1h;
  cache.Clean();  // "short" is due, but waits behind "long"
  EXPECT_TRUE(cache.AddToCache("short"));
  now += 1h;
  cache.Clean();
  EXPECT_FALSE(cache.AddToCache("long"));
  EXPECT_FALSE(cache.AddToCache("short"));
  now += 1h - 1ns;
  cache.Clean();  // the new ones keep the hour they were given
  EXPECT_TRUE(cache.AddToCache("short"));
}

// Thousands of entries make the index grow many times, and cleaning them
// out in waves removes entries from the middle of long probe runs.
TEST(CacheManagerIndex, SurvivorsStayFoundAcrossGrowthAndWavesOfExpiry) {
  auto now = Clock::time_point{} + 1000h;
  CacheManager cache{kFileCacheRetention, [&] { return now; }};
  const int waves = 5, perWave = 3000;
  auto text = [](int i) { return "entry-" + std::to_string(i * 7919 % 100003); };
  for (int w = 0; w < waves; ++w) {
    for (int i = w * perWave; i < (w + 1) * perWave; ++i) ASSERT_FALSE(cache.AddToCache(text(i)));
    now += 1h;
  }
  for (int gone = 1; gone <= waves; ++gone) {
    // 6 h after the first wave was added, each hour retires one more wave.
    now = Clock::time_point{} + 1000h + std::chrono::hours(5 + gone);
    cache.Clean();
    for (int i = gone * perWave; i < waves * perWave; i += 7) {
      ASSERT_TRUE(cache.AddToCache(text(i))) << "survivor " << i << " after wave " << gone;
    }
  }
  // Every wave is gone: each text is new again.
  for (int i = 0; i < waves * perWave; i += 13) EXPECT_FALSE(cache.AddToCache(text(i)));
}

// Texts are kept back to back in blocks of 64 KiB: texts that end at a
// block's edge, cross it or span several blocks match exactly, also a
// difference in their last block, and they stay found while the blocks
// before them go.
TEST(CacheManagerTexts, TextsAcrossBlockEdgesMatchWhileEarlierBlocksGo) {
  auto now = Clock::time_point{} + 1000h;
  CacheManager cache{1h, [&] { return now; }};
  const size_t block = size_t{64} << 10;
  const std::vector<size_t> sizes = {block - 1, 1, block, block + 1, 3 * block + 7, 0, 5};
  std::vector<std::string> texts;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string text(sizes[i], static_cast<char>('a' + i));
    for (size_t at = 0; at < text.size(); at += 997) text[at] = static_cast<char>('A' + at % 26);
    texts.push_back(text);
    ASSERT_FALSE(cache.AddToCache(text)) << i;
    now += 10min;
  }
  for (size_t gone = 0; gone <= texts.size(); ++gone) {
    for (size_t i = gone; i < texts.size(); ++i) {
      EXPECT_TRUE(cache.AddToCache(texts[i])) << i << " after " << gone << " went";
      if (texts[i].empty()) continue;
      std::string changed = texts[i];  // a new entry, different in each round
      changed.back() = static_cast<char>(changed.back() ^ (1 + gone));
      EXPECT_FALSE(cache.AddToCache(changed)) << i;
    }
    now = Clock::time_point{} + 1000h + 1h + std::chrono::minutes(10 * gone);
    cache.Clean();
  }
}

TEST(CacheManagerThreads, ConcurrentAddsRecordEachTextOnce) {
  CacheManager cache{kFileCacheRetention};
  std::atomic<int> fresh{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        if (!cache.AddToCache(std::to_string(i))) ++fresh;
        if (i % 100 == 0) cache.Clean();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(fresh.load(), 1000);
}

// Several caches share the relay's counts: each adds its own entries and
// takes them back as they expire and when it goes.
TEST(CacheCounts, EntriesAndDuplicatesFollowEveryCache) {
  RelayProgress progress(1);
  Clock::time_point now = Clock::time_point{} + 1000h;
  CacheManager kept(1h, [&now] { return now; });
  kept.AddToCache("before");  // counted once it reports
  kept.reportTo(&progress);
  {
    CacheManager run(2h, [&now] { return now; });
    run.reportTo(&progress);
    run.AddToCache("a");
    run.AddToCache("b");
    EXPECT_TRUE(run.AddToCache("a"));
    kept.AddToCache("c");
    EXPECT_EQ(progress.cacheEntries.load(), 4);
    EXPECT_EQ(progress.duplicates.load(), 1u);
    now += 1h;
    kept.Clean();
    EXPECT_EQ(progress.cacheEntries.load(), 2);
  }
  EXPECT_EQ(progress.cacheEntries.load(), 0);
}

}  // namespace tandrel
