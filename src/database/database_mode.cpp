#include "database/database_mode.h"

#include "database/db_watcher.h"

namespace tandrel {

void runDatabaseMode(TandrelConfigNew& cfg, SendChannel& sendChannel) {
  dbWatcher(cfg, sendChannel);
}

}  // namespace tandrel
