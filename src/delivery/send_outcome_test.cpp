#include "delivery/send_outcome.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace tandrel {

TEST(ClassifyAnswer, DeliveredRefusedOrWorthRetrying) {
  const Verdict delivered = Verdict::Delivered, again = Verdict::TryAgain,
                refused = Verdict::Refused;
  struct Case {
    long status;
    Verdict verdict;
    const char* text;  // the logged line, or the attempt's error when refused
  } cases[] = {
      {200, delivered, "Sent with HTTP code: 200"},
      {204, delivered, "Sent with HTTP code: 204"},
      {304, delivered, "Sent with HTTP code: 304"},
      {399, delivered, "Sent with HTTP code: 399"},
      {400, refused, "[ERROR - 13] Aborting due to client error: 400"},
      {401, refused, "[ERROR - 13] Aborting due to client error: 401"},
      {403, refused, "[ERROR - 13] Aborting due to client error: 403"},
      {404, refused, "[ERROR - 13] Aborting due to client error: 404"},
      {407, refused, "[ERROR - 13] Aborting due to client error: 407"},
      {409, refused, "[ERROR - 13] Aborting due to client error: 409"},
      {428, refused, "[ERROR - 13] Aborting due to client error: 428"},
      {499, refused, "[ERROR - 13] Aborting due to client error: 499"},
      // The service timed out waiting, or is too busy: tried again.
      {408, again, "[ERROR - 12] Retrying due to server error: 408"},
      {429, again, "[ERROR - 12] Retrying due to server error: 429"},
      {500, again, "[ERROR - 12] Retrying due to server error: 500"},
      {503, again, "[ERROR - 12] Retrying due to server error: 503"},
      {599, again, "[ERROR - 12] Retrying due to server error: 599"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    Answer answer = classifyAnswer(c.status);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.verdict, c.verdict) << c.status;
    EXPECT_FALSE(answer.wait) << c.status;
    const bool logged = c.verdict != refused;
    EXPECT_EQ(log.matching(c.text).size(), logged ? 1u : 0u) << c.status;
    EXPECT_EQ(log.lines().size(), logged ? 1u : 0u) << c.status;

    // What retry() makes of it: delivered ends it, a refusal ends it at
    // once, anything else is tried again.
    Status st = attemptStatus(answer);
    EXPECT_EQ(st.ok(), c.verdict == delivered) << c.status;
    EXPECT_EQ(st.isStop(), c.verdict == refused) << c.status;
    if (c.verdict != delivered) {
      EXPECT_EQ(st.message(), c.text) << c.status;
    }
    EXPECT_FALSE(st.waitAsked()) << c.status;
  }
  LogCapture log;
  classifyAnswer(503);
  classifyAnswer(429);
  EXPECT_TRUE(LogCapture::atLevel(log.lines().at(0), tlog::Level::Error));
  EXPECT_TRUE(LogCapture::atLevel(log.lines().at(1), tlog::Level::Error));
}

TEST(ClassifyAnswer, AnAnswerWorthRetryingCarriesTheWaitItAskedFor) {
  LogCapture log;
  for (long status : {408L, 429L}) {
    Answer answer = classifyAnswer(status, "7");
    ASSERT_TRUE(answer.wait) << status;
    EXPECT_EQ(*answer.wait, std::chrono::seconds(7)) << status;
    Status st = attemptStatus(answer);
    ASSERT_TRUE(st.waitAsked()) << status;
    EXPECT_EQ(*st.waitAsked(), std::chrono::seconds(7)) << status;
    EXPECT_FALSE(st.isStop()) << status;
    EXPECT_FALSE(classifyAnswer(status, "soon").wait) << status;
  }
  EXPECT_FALSE(classifyAnswer(503, "7").wait) << "a server error keeps its own backoff";
  EXPECT_FALSE(classifyAnswer(401, "7").wait) << "a refusal is not tried again";
  EXPECT_FALSE(classifyAnswer(200, "7").wait);
}

TEST(RetryAfterWait, SecondsOrAnHttpDateAtMostFifteenMinutes) {
  const std::time_t now = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
  struct Case {
    const char* value;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"2", 2},
      {"120", 120},
      {"0120", 120},
      {"900", 900},
      {"901", 900},
      {"86400", 900},
      {"99999999999999999999999999", 900},  // beyond 64 bits: still "very long"
      {"Tue, 14 Nov 2023 22:14:50 GMT", 90},
      {"Tuesday, 14-Nov-23 22:14:50 GMT", 90},  // the older forms HTTP allows
      {"Tue Nov 14 22:14:50 2023", 90},
      {"Wed, 15 Nov 2023 22:13:20 GMT", 900},
      {"Tue, 14 Nov 2023 22:13:20 GMT", std::nullopt},  // now: no wait
      {"Tue, 14 Nov 2023 21:00:00 GMT", std::nullopt},  // passed
      {"0", std::nullopt},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"+5", std::nullopt},
      {"5 s", std::nullopt},
      {"soon", std::nullopt},
      {"Tue, 99 Nov 2023 99:99:99 GMT", std::nullopt},
  };
  for (const auto& c : cases) {
    auto wait = retryAfterWait(c.value, now);
    ASSERT_EQ(wait.has_value(), c.seconds.has_value()) << c.value;
    if (wait) {
      EXPECT_EQ(wait->count(), *c.seconds) << c.value;
    }
  }
}

}  // namespace tandrel
