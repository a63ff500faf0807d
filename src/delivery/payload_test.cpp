#include "delivery/payload.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

std::string hostPart() {
  char name[HOST_NAME_MAX + 1] = "";
  gethostname(name, sizeof name);
  return "{\"host\":{\"pid\":" + std::to_string(getpid()) + ",\"name\":\"" + name +
         "\",\"platform\":\"" + kPlatform +
         "\",\"service\":\"dispatch-tandrel\","
         "\"serviceVersion\":\"v2.3.0\"},";
}

}  // namespace

TEST(DispatchPayload, MembersInOrderEscapedWithoutTrailingNewline) {
  WorkerData item{"PGE+JmI8L2E+", 1714571100, "/in/processing/a<b>&c \"d\"\xe2\x80\xa8\xff.xml",
                  false};
  EXPECT_EQ(
      buildDispatchPayload(item, 1714571100.123456),
      hostPart() +
          "\"file\":{\"path\":\"/in/processing/a\\u003cb\\u003e\\u0026c \\\"d\\\"\\u2028\\ufffd.xml\","
          "\"encoding\":\"base64\",\"data\":\"PGE+JmI8L2E+\",\"modTime\":1714571100},"
          "\"ts\":1714571100.123456}");
}

TEST(DispatchPayload, EmptyItemKeepsEveryMember) {
  EXPECT_EQ(
      buildDispatchPayload(WorkerData{}, 0.5),
      hostPart() +
          "\"file\":{\"path\":\"\",\"encoding\":\"base64\",\"data\":\"\",\"modTime\":0},\"ts\":0.5}");
}

TEST(DispatchPayload, TimeIsTheWallClockInSeconds) {
  double before =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  double ts = payloadTime();
  double after =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GE(ts, before - 1e-6);
  EXPECT_LE(ts, after + 1e-6);
}
