#include "database/database_mode.h"

#include "database/db_watcher.h"

void runDatabaseMode(TandrelConfigNew& cfg, SendChannel& sendChannel) {
  dbWatcher(cfg, sendChannel);
}
