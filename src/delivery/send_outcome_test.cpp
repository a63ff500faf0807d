#include "delivery/send_outcome.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace tandrel {

TEST(ClassifyStatus, DeliveredRefusedOrWorthRetrying) {
  struct Case {
    long status;
    bool delivered;
    bool stop;
    const char* text;  // the error's text, or the logged line when delivered
    bool logged;
  } cases[] = {
      {200, true, false, "Sent with HTTP code: 200", true},
      {204, true, false, "Sent with HTTP code: 204", true},
      {304, true, false, "Sent with HTTP code: 304", true},
      {399, true, false, "Sent with HTTP code: 399", true},
      {400, false, true, "[ERROR - 13] Aborting due to client error: 400", false},
      {401, false, true, "[ERROR - 13] Aborting due to client error: 401", false},
      {403, false, true, "[ERROR - 13] Aborting due to client error: 403", false},
      {404, false, true, "[ERROR - 13] Aborting due to client error: 404", false},
      {407, false, true, "[ERROR - 13] Aborting due to client error: 407", false},
      {409, false, true, "[ERROR - 13] Aborting due to client error: 409", false},
      {428, false, true, "[ERROR - 13] Aborting due to client error: 428", false},
      {499, false, true, "[ERROR - 13] Aborting due to client error: 499", false},
      // The service timed out waiting, or is too busy: tried again.
      {408, false, false, "[ERROR - 12] Retrying due to server error: 408", true},
      {429, false, false, "[ERROR - 12] Retrying due to server error: 429", true},
      {500, false, false, "[ERROR - 12] Retrying due to server error: 500", true},
      {503, false, false, "[ERROR - 12] Retrying due to server error: 503", true},
      {599, false, false, "[ERROR - 12] Retrying due to server error: 599", true},
  };
  for (const auto& c : cases) {
    LogCapture log;
    Status st = classifyStatus(c.status);
    EXPECT_EQ(st.ok(), c.delivered) << c.status;
    EXPECT_EQ(st.isStop(), c.stop) << c.status;
    if (!c.delivered) {
      EXPECT_EQ(st.message(), c.text) << c.status;
    }
    EXPECT_EQ(log.matching(c.text).size(), c.logged ? 1u : 0u) << c.status;
    EXPECT_EQ(log.lines().size(), c.logged ? 1u : 0u) << c.status;
    EXPECT_EQ(isRefusal(c.status), c.stop) << c.status;
    EXPECT_FALSE(st.waitAsked()) << c.status;
  }
  LogCapture log;
  classifyStatus(503);
  classifyStatus(429);
  EXPECT_TRUE(LogCapture::atLevel(log.lines().at(0), tlog::Level::Error));
  EXPECT_TRUE(LogCapture::atLevel(log.lines().at(1), tlog::Level::Error));
}

TEST(ClassifyStatus, AnAnswerWorthRetryingCarriesTheWaitItAskedFor) {
  LogCapture log;
  for (long status : {408L, 429L}) {
    Status st = classifyStatus(status, "7");
    ASSERT_TRUE(st.waitAsked()) << status;
    EXPECT_EQ(*st.waitAsked(), std::chrono::seconds(7)) << status;
    EXPECT_FALSE(classifyStatus(status, "soon").waitAsked()) << status;
  }
  EXPECT_FALSE(classifyStatus(503, "7").waitAsked()) << "a server error keeps its own backoff";
  EXPECT_FALSE(classifyStatus(401, "7").waitAsked()) << "a refusal is not tried again";
  EXPECT_FALSE(classifyStatus(200, "7").waitAsked());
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
