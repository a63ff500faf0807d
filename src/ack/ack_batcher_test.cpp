#include "ack/ack_batcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "files/netstring.h"
#include "testing/log_capture.h"
#include "testing/state_records.h"
#include "testing/temp_dir.h"

namespace tandrel {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

struct Comment {
  std::string incident, text;
  bool operator==(const Comment&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Comment& c) {
  return os << c.incident << ": " << c.text;
}

AckEvent ack(std::string incident, std::string station, std::string unit,
             std::string status = "ack") {
  return AckEvent{std::move(incident), std::move(unit), std::move(station), std::move(status)};
}

constexpr auto kFlushAfter = 300ms;

// A batcher with a short flush delay on a clock the test moves by hand,
// journalling into a directory of its own; the batch timers run in real
// time.
class AckBatcherTest : public ::testing::Test {
 protected:
  TempDirectory dir{"acks"};
  SteadyClock::time_point now = SteadyClock::now();
  std::vector<Comment> comments;
  bool onDisk = true;  // what the sink answers
  LogCapture log;
  AckBatcher batcher = makeBatcher();

  // Another run's batcher on the same journal.
  AckBatcher makeBatcher() {
    return AckBatcher(
        [this](const std::string& incident, std::string text) {
          comments.push_back({incident, std::move(text)});
          return onDisk;
        },
        openJournal(), AckBatchTimings{kFlushAfter, 60s, 8h}, [this] { return now; });
  }
  std::unique_ptr<DiskQueue> openJournal() {
    auto journal = DiskQueue::open(dir.path(), UINT64_MAX);
    EXPECT_TRUE(journal.ok()) << journal.status().message();
    return journal.ok() ? std::move(journal.value()) : nullptr;
  }
  size_t journalled() { return openJournal()->count(); }

  // Takes flush requests as the worker does, for `span`.
  void pump(std::chrono::milliseconds span) {
    auto end = SteadyClock::now() + span;
    for (auto left = span; left > 0ms;
         left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now())) {
      if (auto request = batcher.flushQueue().takeFor(left)) batcher.onFlush(*request);
    }
  }
  // Waits for the next flush request that is not stale and hands it over.
  // On a loaded machine a journal write may outlast the flush delay, so an
  // earlier timer of the same batch can fire between two acknowledgements.
  FlushRequest nextFlush(AckBatcher& to) {
    const auto end = SteadyClock::now() + 5s;
    while (auto request = to.flushQueue().takeFor(end - SteadyClock::now())) {
      if (to.onFlush(*request)) return *request;
    }
    ADD_FAILURE() << "no timer fired";
    return {};
  }
  FlushRequest nextFlush() { return nextFlush(batcher); }
};

}  // namespace

TEST_F(AckBatcherTest, OneCommentForABatchOnceNoAcknowledgementCameFor5Seconds) {
  auto start = SteadyClock::now();
  batcher.onAck(ack("24-000153", "STATION 4", "E4"));
  pump(100ms);
  batcher.onAck(ack("24-000153", "STATION 4", "M4"));
  pump(100ms);
  // Read before the acknowledgement re-arms the timer, so the wait below is
  // measured from no later than the timer's start.
  auto last = SteadyClock::now();
  batcher.onAck(ack("24-000153", "STATION 1", "E1"));
  EXPECT_TRUE(comments.empty());
  FlushRequest flushed = nextFlush();
  EXPECT_GE(SteadyClock::now() - last, kFlushAfter);
  EXPECT_GE(SteadyClock::now() - start, kFlushAfter + 200ms);
  EXPECT_EQ(flushed.gen, 3u);
  EXPECT_EQ(comments,
            (std::vector<Comment>{
                {"24-000153", "[VARNEL] Station Alerted: STATION 1, STATION 4 - E1, E4, M4"}}));
  EXPECT_TRUE(batcher.incidents().empty());
  EXPECT_EQ(log.matching("Received SCU ack: E4 - inc# 24-000153").size(), 1u);
  EXPECT_EQ(log.matching("Received SCU ack: E1 - inc# 24-000153").size(), 1u);
}

TEST_F(AckBatcherTest, RepeatedUnitIsSkippedAndDoesNotMoveTheTimer) {
  batcher.onAck(ack("24-1", "STATION 4", "E4"));
  batcher.onAck(
      ack("24-1", "STATION 9", "E4"));  // same incident and unit: the station plays no part
  EXPECT_EQ(log.matching("Skipping duplicate ack for unit E4 on incident 24-1").size(), 1u);
  EXPECT_EQ(nextFlush().gen, 1u);
  EXPECT_EQ(comments, (std::vector<Comment>{{"24-1", "[VARNEL] Station Alerted: STATION 4 - E4"}}));
}

TEST_F(AckBatcherTest, EachIncidentHasABatchOfItsOwn) {
  batcher.onAck(ack("24-1", "STATION 4", "E4"));
  batcher.onAck(ack("24-2", "STATION 4", "E4"));
  nextFlush();
  nextFlush();
  std::sort(comments.begin(), comments.end(),
            [](const Comment& a, const Comment& b) { return a.incident < b.incident; });
  EXPECT_EQ(comments, (std::vector<Comment>{{"24-1", "[VARNEL] Station Alerted: STATION 4 - E4"},
                                            {"24-2", "[VARNEL] Station Alerted: STATION 4 - E4"}}));
}

TEST_F(AckBatcherTest, AnyOtherStatusIsAFailureCommentedAtOnceEveryTime) {
  for (const char* status : {"failed", "failed", "ACK", "", "Pending"}) {
    batcher.onAck(ack("24-7", "STATION 4", "E4", status));
  }
  EXPECT_EQ(comments, std::vector<Comment>(
                          5, Comment{"24-7", "[VARNEL] STATION ALERTING FAILURE: STATION 4 - E4"}));
  EXPECT_TRUE(batcher.incidents().empty());
  // A failure leaves the batch of successes alone.
  batcher.onAck(ack("24-7", "N/A", "E4"));
  batcher.onAck(ack("24-7", "STATION 1", "E1", "failed"));
  nextFlush();
  EXPECT_EQ(comments.back(), (Comment{"24-7", "[VARNEL] Station Alerted: N/A - E4"}));
}

TEST_F(AckBatcherTest, NamesAreSortedByTheirBytes) {
  batcher.onAck(ack("24-8", "STATION 1", "e2"));
  batcher.onAck(ack("24-8", "N/A", "E10"));
  batcher.onAck(ack("24-8", "ÉCOLE", "E2"));
  nextFlush();
  EXPECT_EQ(comments,
            (std::vector<Comment>{
                {"24-8", "[VARNEL] Station Alerted: N/A, STATION 1, ÉCOLE - E10, E2, e2"}}));
}

TEST_F(AckBatcherTest, ABatchWithoutAUnitWaitsForOne) {
  batcher.onAck(ack("24-9", "STATION 3", ""));
  nextFlush();
  EXPECT_TRUE(comments.empty());
  EXPECT_EQ(batcher.incidents(), std::vector<std::string>{"24-9"});
  batcher.onAck(ack("24-9", "STATION 5", "L5"));
  nextFlush();
  EXPECT_EQ(
      comments,
      (std::vector<Comment>{{"24-9", "[VARNEL] Station Alerted: STATION 3, STATION 5 - L5"}}));
}

TEST_F(AckBatcherTest, AfterAFlushANewBatchListsOnlyWhatCameAfter) {
  batcher.onAck(ack("24-10", "STATION 4", "E4"));
  nextFlush();
  batcher.onAck(ack("24-10", "STATION 2", "T2"));
  batcher.onAck(ack("24-10", "STATION 4", "E4"));  // still a repeat: the key outlives the batch
  nextFlush();
  EXPECT_EQ(comments,
            (std::vector<Comment>{{"24-10", "[VARNEL] Station Alerted: STATION 4 - E4"},
                                  {"24-10", "[VARNEL] Station Alerted: STATION 2 - T2"}}));
}

TEST_F(AckBatcherTest, StaleFlushRequestsAreIgnored) {
  batcher.onAck(ack("24-11", "STATION 4", "E4"));
  batcher.onAck(ack("24-11", "STATION 4", "M4"));
  // A request from the first timer, stopped too late, arrives after the second was started.
  batcher.onFlush({"24-11", 1});
  batcher.onFlush({"24-99", 1});  // no such batch
  EXPECT_TRUE(comments.empty());
  EXPECT_EQ(batcher.incidents(), std::vector<std::string>{"24-11"});
  EXPECT_EQ(nextFlush().gen, 2u);
  EXPECT_EQ(comments.size(), 1u);
  batcher.onFlush({"24-11", 2});  // already flushed
  EXPECT_EQ(comments.size(), 1u);
}

TEST_F(AckBatcherTest, CleaningForgetsOldKeysAndDiscardsLongUnitlessBatches) {
  batcher.onAck(ack("24-12", "STATION 4", "E4"));
  batcher.onAck(ack("24-13", "STATION 6", ""));
  nextFlush();
  nextFlush();
  ASSERT_EQ(comments.size(), 1u);
  ASSERT_EQ(batcher.incidents(), std::vector<std::string>{"24-13"});

  auto skipped = [&] {
    return log.matching("Skipping duplicate ack for unit E4 on incident 24-12").size();
  };
  now += 30s;  // under a minute since the last cleaning: nothing cleaned
  batcher.onAck(ack("24-12", "STATION 4", "E4"));
  EXPECT_EQ(skipped(), 1u);
  now += 8h - 31s;  // cleaned, but the key has a second of its eight hours left
  batcher.onAck(ack("24-12", "STATION 4", "E4"));
  EXPECT_EQ(skipped(), 2u);
  EXPECT_EQ(batcher.incidents(), std::vector<std::string>{"24-13"});
  now += 30s;  // past its expiry, yet it counts until the next cleaning
  batcher.onAck(ack("24-12", "STATION 4", "E4"));
  EXPECT_EQ(skipped(), 3u);
  // A minute since the last cleaning: the key is gone, and so is the batch
  // without a unit, eight hours after its timer fired.
  now += 30s;
  batcher.onAck(ack("24-12", "STATION 4", "E4"));
  EXPECT_EQ(skipped(), 3u);
  EXPECT_EQ(batcher.incidents(), std::vector<std::string>{"24-12"});
  EXPECT_EQ(journalled(), 1u);  // and the acknowledgement of the batch that went leaves the disk
  pump(kFlushAfter + 200ms);
  EXPECT_EQ(comments.size(), 2u);
}

TEST_F(AckBatcherTest, AnAcknowledgementIsOnDiskUntilItsCommentIs) {
  batcher.onAck(ack("24-20", "STATION 4", "E4"));
  batcher.onAck(ack("24-20", "STATION 4", "M4"));
  batcher.onAck(ack("24-20", "STATION 4", "M4"));            // a repeat is not written again
  batcher.onAck(ack("24-21", "STATION 1", "E1", "failed"));  // its comment is made at once
  EXPECT_EQ(journalled(), 2u);
  nextFlush();
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(journalled(), 0u);

  // A comment that could not be written keeps its acknowledgements on disk,
  // so the next run makes it again.
  onDisk = false;
  batcher.onAck(ack("24-22", "STATION 2", "T2"));
  nextFlush();
  EXPECT_EQ(comments.size(), 3u);
  EXPECT_EQ(journalled(), 1u);
}

TEST_F(AckBatcherTest, TheNextRunTakesUpTheBatchesAndKnowsTheirRepeats) {
  batcher.onAck(ack("24-30", "STATION 4", "E4"));
  batcher.onAck(ack("24-30", "N/A", "M4"));
  batcher.onAck(ack("24-31", "STATION 3", ""));
  // The process ends here, before any timer fired: nothing else is written.
  AckBatcher next = makeBatcher();
  next.resumeBatches();
  EXPECT_EQ(log.matching("Acknowledgements of an earlier run batched again: 3").size(), 1u);
  next.onAck(ack("24-30", "STATION 4", "E4"));
  EXPECT_EQ(log.matching("Skipping duplicate ack for unit E4 on incident 24-30").size(), 1u);
  next.onAck(ack("24-31", "STATION 5", "L5"));
  nextFlush(next);
  nextFlush(next);
  std::sort(comments.begin(), comments.end(),
            [](const Comment& a, const Comment& b) { return a.incident < b.incident; });
  EXPECT_EQ(comments, (std::vector<Comment>{
                          {"24-30", "[VARNEL] Station Alerted: N/A, STATION 4 - E4, M4"},
                          {"24-31", "[VARNEL] Station Alerted: STATION 3, STATION 5 - L5"}}));
  EXPECT_EQ(journalled(), 0u);
}

// As release 2.3.0's encoder wrote it, without a checksum (also a seed of the
// fuzzer ack_journal).
constexpr std::string_view kAckOf230 = "5:ack/1,13:INC-2024-0042,9:STATION 4,2:E4,";

TEST(AckJournal, RecordsAreCheckedWhenRead) {
  const std::string whole = journalRecord(ack("INC-2024-0042", "STATION 4", "E4"));
  ASSERT_EQ(whole.substr(0, 34), "5:ack/2,13:INC-2024-0042,9:STATION");
  const auto fields = [](std::initializer_list<std::string_view> f) {
    std::string r;
    for (auto one : f) appendNetstring(r, one);
    return r;
  };
  expectStateRecordCases(
      {
          {"a new record", whole, nullptr},
          {"a record of 2.3.0", std::string(kAckOf230), nullptr},
          {"cut short", whole.substr(0, whole.size() - 4), "not a whole record"},
          {"a byte of the station changed", withByteChanged(whole, 27),
           "the checksum does not match"},
          {"a byte of the checksum changed", withByteChanged(whole, whole.size() - 2),
           "the checksum does not match"},
          {"a byte of the version changed", withByteChanged(whole, 6), "unknown record version"},
          {"2.3.0's version", "5:ack/1" + whole.substr(7), "bytes after the record"},
          {"a length near 2^64", "5:ack/2,18446744073709551615:INC,", "not a whole record"},
          {"a field short, of 2.3.0", fields({"ack/1", "24-40", "STATION 4"}),
           "not a whole record"},
          {"an unknown version", fields({"ack/3", "24-40", "STATION 4", "E4"}),
           "not a whole record"},
          {"an empty file", "", "not a whole record"},
      },
      ackOfRecord, [](const AckEvent& read) {
        EXPECT_EQ(read.IncidentID, "INC-2024-0042");
        EXPECT_EQ(read.Station, "STATION 4");
        EXPECT_EQ(read.Unit, "E4");
        EXPECT_EQ(read.Status, "ack");
      });
}

TEST_F(AckBatcherTest, ADamagedJournalRecordIsSetAsideAndCounted) {
  auto journal = openJournal();
  std::string damaged = journalRecord(ack("24-40", "STATION 4", "E4"));
  damaged[12] ^= 0x01;
  ASSERT_TRUE(journal->push(damaged).ok());
  ASSERT_TRUE(journal->push(std::string(kAckOf230)).ok());
  ASSERT_TRUE(journal->push(journalRecord(ack("24-41", "STATION 5", "E5"))).ok());
  std::filesystem::create_directory(dir.file("0000000000000004.rec"));
  RelayProgress progress(1);
  AckBatcher next = makeBatcher();
  next.reportTo(&progress);
  next.resumeBatches();
  auto named = log.matching("0000000000000001.rec is damaged (the checksum does not match)");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_TRUE(LogCapture::atLevel(named[0], tlog::Level::Error));
  EXPECT_EQ(log.matching("Unable to read the acknowledgement ").size(), 1u) << "the directory";
  EXPECT_EQ(progress.damagedRecords.load(), 1u);
  nextFlush(next);
  nextFlush(next);
  std::sort(comments.begin(), comments.end(),
            [](const Comment& a, const Comment& b) { return a.incident < b.incident; });
  EXPECT_EQ(comments,
            (std::vector<Comment>{{"24-41", "[VARNEL] Station Alerted: STATION 5 - E5"},
                                  {"INC-2024-0042", "[VARNEL] Station Alerted: STATION 4 - E4"}}));
  EXPECT_TRUE(std::filesystem::exists(dir.file("0000000000000001.rec.damaged")));
  EXPECT_EQ(journalled(), 1u) << "the directory is left";
}

// A worker that stopped taking flush requests leaves the timers posting into
// a full queue; its batcher's end lets them go, so the timer threads are
// free for other timers (and the process can end).
TEST(AckBatcher, ItsEndFreesTheTimersWaitingOnAFullQueue) {
  {
    AckBatcher batcher([](const std::string&, std::string) { return true; }, nullptr,
                       AckBatchTimings{1ms, 60s, 8h});
    for (size_t i = 0; i < 128 + kTimerThreads; ++i) {
      batcher.onAck(ack("24-" + std::to_string(i), "STATION 1", "E1"));
    }
    std::this_thread::sleep_for(200ms);  // the queue fills, every timer thread waits
  }
  Channel<bool> fired(1);
  Timer later([&] { fired.put(true); });
  later.reset(1ms);
  EXPECT_TRUE(fired.takeFor(5s)) << "no timer thread is free";
}

}  // namespace tandrel
