#include "app/service_notify.h"

#include <gtest/gtest.h>

namespace tandrel {

namespace {

TEST(StatusLine, TellsDeliveriesTheCloudAndWhatIsStuck) {
  struct Case {
    uint64_t delivered;
    int64_t lastDelivery;
    CloudSeen cloud;
    Status moving;
    const char* line;
  } cases[] = {
      {0, 0, CloudSeen::NotYet, Status(),
       "file mode: 0 delivered, no delivery yet, cloud not reached yet"},
      {1204, 997, CloudSeen::Answering, Status(),
       "file mode: 1,204 delivered, last delivery 3 s ago, cloud reachable"},
      {1234567, 1000, CloudSeen::Silent,
       Status::Error("send worker 1 has made no progress for 3m0s"),
       "file mode: 1,234,567 delivered, last delivery 0 s ago, cloud unreachable; "
       "stuck: send worker 1 has made no progress for 3m0s"},
  };
  for (const Case& c : cases) {
    RelayProgress p(1);
    p.delivered.store(c.delivered);
    p.lastDelivery.store(c.lastDelivery);
    p.cloud.store(c.cloud);
    EXPECT_EQ(statusLine("file", p, c.moving, 1000), c.line);
  }
}

}  // namespace

}  // namespace tandrel
