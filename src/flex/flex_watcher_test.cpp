#include "flex/flex_watcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "testing/log_capture.h"
#include "text/crypto.h"

namespace tandrel {

namespace {

// Local-time texts are checked in a zone with a daylight-saving change.
class InZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "America/Chicago", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

using Placeholders = InZone;

TEST_F(Placeholders, AreLocalWallClockTimes) {
  struct Case {
    std::string query;
    int64_t cycleStart, now;
    std::string expected;
  };
  // 2024-05-21 19:03:07 UTC is 14:03:07 in Chicago (CDT).
  const Case cases[] = {
      {"<q from=\"@DateVal\" to=\"@DateVal\"/>", 1716318187, 1716318190,
       "<q from=\"14:03:07 05/21/2024\" to=\"14:03:07 05/21/2024\"/>"},
      {"@PrevDay", 1716318187, 1716318190, "14:03:10 05/20/2024"},
      {"@DateVal..@PrevDay", 1716318187, 1716318190, "14:03:07 05/21/2024..14:03:10 05/20/2024"},
      // Midnight and the first of a leap March.
      {"@DateVal @PrevDay", 1709272805, 1709272805, "00:00:05 03/01/2024 00:00:05 02/29/2024"},
      // The day after the spring change: the same wall-clock time, 23 hours back.
      {"@PrevDay", 1710191100, 1710191100, "16:05:00 03/10/2024"},
      {"no placeholders; @dateval stays", 1, 1, "no placeholders; @dateval stays"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withPlaceholders(c.query, c.cycleStart, c.now), c.expected) << c.query;
  }
}

// A DataExchange server that answers from a script: a response, or a
// failure where the script holds nullopt. Records every request.
struct ScriptedServer {
  std::deque<std::optional<std::string>> script;
  std::vector<std::string> requests;
  DexExchange exchange() {
    return [this](std::string_view request) -> Result<std::string> {
      requests.emplace_back(request);
      auto next = script.front();
      script.pop_front();
      if (!next) return Status::Error("read: i/o timeout");
      return *next;
    };
  }
};

struct PollFixture {
  LogCapture log;
  FlexPoll poll;
  ScriptedServer server;
  std::vector<WorkerData> delivered;

  explicit PollFixture(std::vector<std::string> queries) {
    poll.queries = std::move(queries);
    poll.path = "dex.example:5000";
  }
  bool cycle(std::vector<std::optional<std::string>> answers, int64_t start = 1716318187) {
    server.script.assign(answers.begin(), answers.end());
    return pollCycle(poll, start, server.exchange(),
                     [this](WorkerData item) { delivered.push_back(std::move(item)); });
  }
};

TEST(PollCycle, DeliversEachChangeOfAQueryAndNoRepeat) {
  PollFixture f({"<a/>", "<b/>"});
  ASSERT_TRUE(f.cycle({"one", "two"}, 100));
  ASSERT_TRUE(f.cycle({"one", "three"}, 101));
  ASSERT_TRUE(f.cycle({"two", "three"}, 102));
  // Back to an earlier state: that is the current state, and it goes again.
  ASSERT_TRUE(f.cycle({"one", "three"}, 103));
  // Each query's answer is its own: the same bytes from two queries go twice.
  ASSERT_TRUE(f.cycle({"four", "four"}, 104));

  const char* expected[] = {"one", "two", "three", "two", "one", "four", "four"};
  const double cycles[] = {100, 100, 101, 102, 103, 104, 104};
  ASSERT_EQ(f.delivered.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(f.delivered[i].Data, base64Encode(expected[i])) << i;
    EXPECT_EQ(f.delivered[i].ModTime, cycles[i]);
    EXPECT_EQ(f.delivered[i].Path, "dex.example:5000");
    EXPECT_TRUE(f.delivered[i].Keep);
  }
  EXPECT_EQ(f.server.requests.size(), 10u);
  EXPECT_EQ(f.server.requests[8], "<a/>");
  EXPECT_EQ(f.server.requests[9], "<b/>");
}

TEST(PollCycle, AnEmptyResponseIsRecordedButNotDelivered) {
  PollFixture f({"<a/>"});
  ASSERT_TRUE(f.cycle({""}));
  ASSERT_TRUE(f.cycle({""}));
  EXPECT_TRUE(f.delivered.empty());
  EXPECT_EQ(f.log.matching("Flex query returned no results").size(), 1u);
  EXPECT_EQ(f.poll.hits, 1);
}

TEST(PollCycle, TheTenthFailedExchangeInARowEndsPolling) {
  const std::optional<std::string> F;
  {
    // Nine failures, a success, nine failures, a success of another query:
    // still polling.
    PollFixture f({"<a/>", "<b/>", "<c/>"});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.cycle({F, F, F}));
    EXPECT_EQ(f.poll.failures, 9);
    EXPECT_TRUE(f.cycle({"ok", F, F}));
    EXPECT_TRUE(f.cycle({F, F, F}));
    EXPECT_TRUE(f.cycle({F, F, F}));
    EXPECT_TRUE(f.cycle({F, "ok", F}));
    EXPECT_EQ(f.poll.failures, 1);
    EXPECT_EQ(f.delivered.size(), 2u);
  }
  {
    // The tenth in a row ends the cycle at once: the other queries wait.
    PollFixture f({"<a/>", "<b/>", "<c/>"});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.cycle({F, F, F}));
    f.server.requests.clear();
    EXPECT_FALSE(f.cycle({F}));
    EXPECT_EQ(f.server.requests, std::vector<std::string>{"<a/>"});
  }
}

TEST(PollCycle, CountsCacheHitsAndReportsEveryTenth) {
  PollFixture f({"<a/>", "<b/>", "<c/>", "<single/>"});
  ASSERT_TRUE(f.cycle({"a", "b", "c", "d"}));
  // Failures leave the hit count alone.
  ASSERT_TRUE(f.cycle({"a", std::nullopt, "c", "d"}));
  ASSERT_TRUE(f.cycle({"a", "b", "c", "d"}));
  EXPECT_EQ(f.poll.hits, 7);
  ASSERT_TRUE(f.cycle({"a", "b", std::nullopt, "d"}));
  // The tenth hit in a row is the single query's, the fourth of the list.
  auto tens = f.log.matching("Last 10 runs from Flex query");
  ASSERT_EQ(tens.size(), 1u);
  EXPECT_NE(tens[0].find("Last 10 runs from Flex query 3 matched cache value of prior run"),
            std::string::npos);
  EXPECT_EQ(f.poll.hits, 0);
  ASSERT_TRUE(f.cycle({"a", "b", "new", "z"}));
  EXPECT_EQ(f.log.matching("New data received after 2 cache hits").size(), 1u);
  EXPECT_EQ(f.poll.hits, 0);
  ASSERT_EQ(f.delivered.size(), 6u);
  EXPECT_EQ(f.delivered[4].Data, base64Encode("new"));
}

TEST(PollCycle, TheTwentiethHitInARowLogsTheSecondLine) {
  PollFixture f({"<single/>"});
  ASSERT_TRUE(f.cycle({"same"}));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(f.cycle({"same"}));
  auto tens = f.log.matching("Last 10 runs from Flex query 0 matched cache value of prior run");
  EXPECT_EQ(tens.size(), 2u);
  EXPECT_EQ(f.delivered.size(), 1u);
}

}  // namespace

}  // namespace tandrel
