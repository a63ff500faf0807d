/*
 * Runs the store and its record format against real files in temporary directories. A restart is
 * played by destroying one store and opening another on the same directory, and drain then empties
 * it through oldest and remove, as a consumer would. The cases cover order and exact bytes,
 * identifiers, both limits, the fallback to memory, damaged and unreadable records, and the
 * blocking wait.
 */
#include "flex/pending_comments.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>

#include "files/durable.h"
#include "files/files.h"
#include "testing/log_capture.h"
#include "testing/state_records.h"
#include "testing/temp_dir.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;

// 1 MiB and 1000 comments, well above what the tests using it add, so nothing is dropped there for
// lack of room.
constexpr PendingComments::Limits kRoomy{1 << 20, 1000};

// The default time is 14:03:07 on 2024-05-21 at five hours behind UTC; -5 * 3600 is the offset in
// seconds.
FlexCommentData comment(std::string incident, std::string text = "[VARNEL] Alerted: S4 - E4",
                        ZonedTime when = {1716318187, -5 * 3600}) {
  return FlexCommentData{std::move(incident), std::move(text), when};
}

// Compares field by field, so a failure names the field that differs.
void expectSame(const FlexCommentData& got, const FlexCommentData& want) {
  EXPECT_EQ(got.IncidentNumber, want.IncidentNumber);
  EXPECT_EQ(got.CommentText, want.CommentText);
  EXPECT_EQ(got.Timestamp.unixSeconds, want.Timestamp.unixSeconds);
  EXPECT_EQ(got.Timestamp.utcOffset, want.Timestamp.utcOffset);
}

// Takes every comment of the store in order, removing each.
std::vector<PendingComment> drain(PendingComments& store) {
  std::vector<PendingComment> taken;
  // The size is asked first because oldest without a stop token would block for good on an empty
  // store. This works only while nothing else removes comments.
  while (store.size() > 0) {
    taken.push_back(*store.oldest());
    store.remove(taken.back());
  }
  return taken;
}

// The explicit length 6 keeps the NUL inside one incident number, which would otherwise end after
// "24". The other texts hold commas, colons and a version mark, which a reader searching for
// separators instead of counting bytes would trip over.
TEST(PendingComments, ANextRunFindsEveryCommentExactlyAndInOrder) {
  TempDirectory dir("pending");
  // The incident and the text come from outside: any bytes must come back.
  const FlexCommentData comments[] = {
      comment("24-000153"), comment("", ""),
      comment(std::string("24\0\n,1", 6), "3:abc,\r\n\xff\xfe not UTF-8", {-1, 14 * 3600}),
      comment(" 24-9 ", "flex-comment/1 1:x, the record's own marks", {INT64_MAX, -12 * 3600}),
      comment("24-big", std::string(100000, ','))};
  {
    // The subdirectory does not exist yet, so this also shows that open makes it.
    auto store = PendingComments::open(dir.file("comments"), kRoomy);
    for (const auto& c : comments) EXPECT_TRUE(store->add(c));
    // The first is posted; then the process ends (nothing is written at
    // the end: this is also what kill -9 leaves).
    store->remove(*store->oldest());
  }
  LogCapture log;
  auto store = PendingComments::open(dir.file("comments"), kRoomy);
  // Five were added and one removed, which leaves four.
  EXPECT_EQ(log.matching("Flex comments of an earlier run waiting to be posted: 4").size(), 1u);
  auto again = drain(*store);
  ASSERT_EQ(again.size(), std::size(comments) - 1);
  // Shifted by one, since comments[0] was removed before the restart.
  for (size_t i = 0; i < again.size(); ++i) expectSame(again[i].comment, comments[i + 1]);
  // Posted comments are gone for good.
  EXPECT_EQ(PendingComments::open(dir.file("comments"), kRoomy)->size(), 0u);
}

// The identifier is made once, in add, and travels inside the record, so reading it back must not
// produce a new one.
TEST(PendingComments, AnIdentifierStaysWithItsCommentAcrossARestart) {
  TempDirectory dir("pending");
  std::string uuid;
  {
    auto store = PendingComments::open(dir.path(), kRoomy);
    store->add(comment("24-1"));
    store->add(comment("24-2"));
    uuid = store->oldest()->uuid;
    // Taking again without a remove gives the same entry, as a repeated attempt at posting would
    // see it.
    EXPECT_EQ(store->oldest()->uuid, uuid);
  }
  auto store = PendingComments::open(dir.path(), kRoomy);
  auto again = drain(*store);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].uuid, uuid);
  EXPECT_NE(again[1].uuid, uuid);
}

TEST(PendingComments, AboveALimitTheOldestGoWithAnErrorLine) {
  TempDirectory dir("pending");
  LogCapture log;
  // Each record is a little over 100 bytes: room for three.
  auto store = PendingComments::open(dir.path(), {400, 1000});
  Gauge waiting{0};
  store->reportTo(&waiting);
  // The fourth and the fifth add each bring the total above 400 bytes and drop one comment, first
  // 24-1 and then 24-2.
  for (int i = 1; i <= 5; ++i) store->add(comment("24-" + std::to_string(i)));
  EXPECT_EQ(store->size(), 3u);
  EXPECT_EQ(waiting.load(), 3);
  auto dropped = log.matching(
      "Pending Flex comments are above their limit of 1000 comments or 400 bytes; dropping the "
      "oldest, for incident ");
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_NE(dropped[0].find("incident 24-1: [VARNEL] Alerted: S4 - E4"), std::string::npos);
  EXPECT_TRUE(LogCapture::atLevel(dropped[0], tlog::Level::Error));
  // A comment larger than the whole limit still stays, alone.
  store->add(comment("24-huge", std::string(1000, 'x')));
  // The loop in pushLocked stops at one entry even though the bytes are still above the limit.
  EXPECT_EQ(store->size(), 1u);
  store.reset();
  // The number counts too: a next run that holds at most two.
  auto reopened = PendingComments::open(dir.path(), {1 << 20, 2});
  reopened->reportTo(&waiting);
  EXPECT_EQ(waiting.load(), 1) << "what the last run left";
  // Two fit beside each other, so 24-7 pushes out 24-huge, which the last run left, and 24-8
  // pushes out 24-6.
  for (int i = 6; i <= 8; ++i) reopened->add(comment("24-" + std::to_string(i)));
  auto left = drain(*reopened);
  EXPECT_EQ(waiting.load(), 0);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].comment.IncidentNumber, "24-7");
  EXPECT_EQ(left[1].comment.IncidentNumber, "24-8");
}

TEST(PendingComments, WithoutItsDirectoryCommentsAreKeptInMemory) {
  TempDirectory dir("pending");
  // A plain file where the parent directory should be makes creating the store's directory fail,
  // whatever rights the test runs with.
  ASSERT_TRUE(writeFileDurably(dir.file("file"), "not a directory").ok());
  LogCapture log;
  auto store = PendingComments::open(dir.file("file") + "/comments", kRoomy);
  EXPECT_EQ(log.matching("Unable to keep pending Flex comments in ").size(), 1u);
  // False means not on disk; the comment is queued all the same, as the drain below shows.
  EXPECT_FALSE(store->add(comment("24-1")));
  auto taken = drain(*store);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].comment.IncidentNumber, "24-1");
}

// As release 2.3.0's encoder wrote it, without a checksum (also a seed of the
// fuzzer pending_comment).
constexpr std::string_view kCommentOf230 =
    "14:flex-comment/1,36:0b7c6f0e-5a7d-4c3e-9f5d-2e8f1a6b9c01,10:1717000000,6:-18000,"
    "13:INC-2024-0042,40:[VARNEL] Station Alerted: STATION 4 - E4,";

TEST(PendingComments, RecordsAreCheckedWhenRead) {
  const FlexCommentData written =
      comment("INC-2024-0042", "[VARNEL] Station Alerted: STATION 4 - E4", {1717000000, -18000});
  const std::string uuid = "0b7c6f0e-5a7d-4c3e-9f5d-2e8f1a6b9c01";
  // Several cases below count back from the end of this record, where the checksum is appended, so
  // a checksum of another length would move the bytes they hit. The search for "1717" finds the
  // time, as the uuid before it does not contain those digits.
  const std::string whole = commentRecord(uuid, written);
  // 18446744073709551615 is 2^64 - 1, so adding even one to it in a 64-bit bounds check would wrap
  // to 0. The time 9223372036854775808 is one more than INT64_MAX; its case uses the older
  // version, which needs no checksum, so that the number parser is reached.
  expectStateRecordCases(
      {
          {"a new record", whole, nullptr},
          {"a record of 2.3.0", std::string(kCommentOf230), nullptr},
          {"cut short", whole.substr(0, whole.size() - 12), "not a whole record"},
          {"a byte of the text changed", withByteChanged(whole, whole.size() - 20),
           "the checksum does not match"},
          {"a byte of the time changed", withByteChanged(whole, whole.find("1717") + 1),
           "the checksum does not match"},
          {"a byte of the checksum changed", withByteChanged(whole, whole.size() - 5),
           "the checksum does not match"},
          {"a length near 2^64", "14:flex-comment/2,18446744073709551615:0b7c,",
           "not a whole record"},
          {"a time past INT64_MAX, of 2.3.0",
           "14:flex-comment/1,1:u,19:9223372036854775808,1:0,1:i,1:t,",
           "the comment's time is not a number"},
          {"an empty file", "", "not a whole record"},
      },
      commentOfRecord, [&](const PendingComment& read) {
        EXPECT_EQ(read.uuid, uuid);
        expectSame(read.comment, written);
      });
  // The extremes of a time come back as they were.
  const FlexCommentData extreme =
      comment("24-1", "t", {std::numeric_limits<int64_t>::min(), -50400});
  // The lowest int64_t has no positive counterpart, so a parser that read the digits first and
  // negated afterwards would overflow on it. The offset -50400 is 14 hours behind UTC.
  expectSame(commentOfRecord(commentRecord(uuid, extreme)).value().comment, extreme);
}

TEST(PendingComments, ADamagedRecordIsSetAsideAndCountedOneThatCannotBeReadLeftAlone) {
  TempDirectory dir("pending");
  {
    auto store = PendingComments::open(dir.path(), kRoomy);
    store->add(comment("24-1"));
    store->add(comment("24-2"));
  }
  auto names = listDirectory(dir.path());
  ASSERT_TRUE(names.ok());
  ASSERT_EQ(names.value().size(), 2u);
  // The first name belongs to 24-1, so 24-2 is the one expected to survive.
  std::string spoilt = dir.file(names.value()[0]);
  // One well-formed field where six are needed, so the bytes can be read but do not decode.
  ASSERT_TRUE(writeFileDurably(spoilt, "14:flex-comment/2,").ok());
  // Numbered after the two existing records, so that it is loaded behind 24-2.
  ASSERT_TRUE(writeFileDurably(dir.file("0000000000000003.rec"), kCommentOf230).ok());
  // A directory with a record's name cannot be read as a file, which brings open to its branch for
  // failed reads.
  ASSERT_TRUE(makeDirectories(dir.file("0000000000000004.rec"), 0700).ok());
  LogCapture log;
  std::atomic<uint64_t> damaged{0};
  auto store = PendingComments::open(dir.path(), kRoomy, &damaged);
  auto named = log.matching(names.value()[0] + " is damaged (not a whole record)");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_TRUE(LogCapture::atLevel(named[0], tlog::Level::Error));
  // Only the spoilt record counts as damaged; the directory does not.
  EXPECT_EQ(damaged.load(), 1u);
  EXPECT_TRUE(readWholeFile(spoilt + ".damaged").ok());
  EXPECT_EQ(log.matching("Unable to read the pending Flex comment ").size(), 1u) << "the directory";
  auto left = drain(*store);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].comment.IncidentNumber, "24-2");
  EXPECT_EQ(left[1].comment.IncidentNumber, "INC-2024-0042");
}

TEST(PendingComments, TakingWaitsForTheNextCommentOrTheStop) {
  TempDirectory dir("pending");
  auto store = PendingComments::open(dir.path(), kRoomy);
  auto taken = std::async(std::launch::async, [&] { return store->oldest(); });
  // Still waiting after 50 ms means that the call blocks on an empty store instead of returning
  // nothing.
  EXPECT_EQ(taken.wait_for(50ms), std::future_status::timeout);
  store->add(comment("24-1"));
  EXPECT_EQ(taken.get()->comment.IncidentNumber, "24-1");
  // oldest left the comment in place. Without this remove, the next call would return it at once
  // and never wait for the stop.
  store->remove(*store->oldest());

  std::stop_source stop;
  auto stopped = std::async(std::launch::async, [&] { return store->oldest(stop.get_token()); });
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
  stop.request_stop();
  EXPECT_EQ(stopped.get(), std::nullopt);
}

}  // namespace

}  // namespace tandrel
