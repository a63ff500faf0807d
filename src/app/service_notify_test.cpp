#include "app/service_notify.h"

#include <gtest/gtest.h>

#include "database/database_mode.h"
#include "filemode/file_mode.h"
#include "flex/flex_mode.h"

namespace tandrel {

namespace {

TEST(StatusLine, TellsDeliveriesWhatWaitsTheCloudAndWhatIsStuck) {
  struct Case {
    RelayMode mode;
    uint64_t delivered;
    int64_t lastDelivery;
    int64_t waiting;  // kept files in file mode, spooled items in the others
    CloudSeen cloud;
    Status moving;
    const char* line;
  } cases[] = {
      {RelayMode::File, 0, 0, 0, CloudSeen::NotYet, Status(),
       "file mode: 0 delivered, 0 waiting, no delivery yet, cloud not reached yet"},
      {RelayMode::File, 1204, 997, 0, CloudSeen::Answering, Status(),
       "file mode: 1,204 delivered, 0 waiting, last delivery 3 s ago, cloud reachable"},
      {RelayMode::File, 1234567, 1000, 2000, CloudSeen::Silent,
       Status::Error("send worker 1 has made no progress for 3m0s"),
       "file mode: 1,234,567 delivered, 2,000 waiting, last delivery 0 s ago, cloud "
       "unreachable; stuck: send worker 1 has made no progress for 3m0s"},
      {RelayMode::Database, 12, 990, 4, CloudSeen::Answering, Status(),
       "database mode: 12 delivered, 4 waiting, 5,120 rows, last poll 5 s ago, last delivery "
       "10 s ago, cloud reachable"},
      {RelayMode::Flex, 12, 990, 0, CloudSeen::Answering, Status(),
       "flex mode: 12 delivered, 0 waiting, 40 answers, 2 comments pending, last delivery "
       "10 s ago, cloud reachable"},
  };
  FileMode file;
  DatabaseMode database;
  database.rows.store(5120);
  database.polls.last.store(995);
  FlexMode flex;
  flex.counters.answers.store(40);
  flex.counters.pendingComments.store(2);
  const RunningMode* modes[] = {&file, &database, &flex};
  for (const Case& c : cases) {
    RelayProgress p(1);
    p.delivered.store(c.delivered);
    p.lastDelivery.store(c.lastDelivery);
    // Each mode tells what it keeps: file mode its files, the others their
    // spool.
    file.keptFiles.store(c.waiting);
    p.spooled.store(c.waiting);
    p.cloud.store(c.cloud);
    EXPECT_EQ(statusLine(c.mode, *modes[static_cast<size_t>(c.mode)], p, c.moving, 1000), c.line);
  }
}

TEST(StatusLine, SaysWhenTheDatabaseWasNotPolledYet) {
  RelayProgress p(1);
  EXPECT_EQ(statusLine(RelayMode::Database, DatabaseMode(), p, Status(), 1000),
            "database mode: 0 delivered, 0 waiting, 0 rows, no poll yet, no delivery yet, "
            "cloud not reached yet");
}

// The items the send workers hold, as the spool cannot take them, are not
// on disk: the line says so until the spool and the checkpoint are written
// again.
TEST(StatusLine, NamesWhatTheStateDirectoryCannotKeep) {
  RelayProgress p(2);
  p.spoolWrites.changed(false);
  p.held.store(2);
  p.checkpointSaves.changed(false);
  EXPECT_EQ(statusLine(RelayMode::Database, DatabaseMode(), p, Status(), 1000),
            "database mode: 0 delivered, 0 waiting, 0 rows, no poll yet, no delivery yet, "
            "cloud not reached yet; state directory: the spool cannot be written, 2 items held "
            "in memory, the database checkpoint cannot be saved");
  p.held.store(0);
  p.spoolWrites.changed(true);
  p.checkpointSaves.changed(true);
  EXPECT_EQ(statusLine(RelayMode::Flex, FlexMode(), p, Status(), 1000),
            "flex mode: 0 delivered, 0 waiting, 0 answers, 0 comments pending, no delivery "
            "yet, cloud not reached yet");
}

}  // namespace

}  // namespace tandrel
