/*
 * Takes classifyStatus() across the edges of its three ranges, 399/400 and 499/500, and checks the
 * verdict, the error's text and what was logged.
 */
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
    // False for the 4xx answers: their text is only returned.
    bool logged;
  } cases[] = {
      {200, true, false, "Sent with HTTP code: 200", true},
      {204, true, false, "Sent with HTTP code: 204", true},
      {304, true, false, "Sent with HTTP code: 304", true},
      {399, true, false, "Sent with HTTP code: 399", true},
      {400, false, true, "[ERROR - 13] Aborting due to client error: 400", false},
      {404, false, true, "[ERROR - 13] Aborting due to client error: 404", false},
      {499, false, true, "[ERROR - 13] Aborting due to client error: 499", false},
      {500, false, false, "[ERROR - 12] Retrying due to server error: 500", true},
      {503, false, false, "[ERROR - 12] Retrying due to server error: 503", true},
      {599, false, false, "[ERROR - 12] Retrying due to server error: 599", true},
  };
  for (const auto& c : cases) {
    // A new capture for each status, so that the line counts below belong to one call.
    LogCapture log;
    Status st = classifyStatus(c.status);
    EXPECT_EQ(st.ok(), c.delivered) << c.status;
    EXPECT_EQ(st.isStop(), c.stop) << c.status;
    // A success carries no error text; there `text` is the logged line.
    if (!c.delivered) {
      EXPECT_EQ(st.message(), c.text) << c.status;
    }
    // For a refusal the count of 0 shows that its text was not logged as well.
    EXPECT_EQ(log.matching(c.text).size(), c.logged ? 1u : 0u) << c.status;
    EXPECT_EQ(log.lines().size(), c.logged ? 1u : 0u) << c.status;
  }
  // The table counts lines but not their level; a server error has to be logged as an error.
  LogCapture log;
  classifyStatus(503);
  EXPECT_TRUE(LogCapture::atLevel(log.lines().at(0), tlog::Level::Error));
}

}  // namespace tandrel
