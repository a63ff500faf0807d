/*
 * Starts database mode by passing the configuration and host to dbWatcher.
 */
#include "database/database_mode.h"

#include "database/db_watcher.h"

namespace tandrel {

Result<std::unique_ptr<RunningMode>> startDatabaseMode(const TandrelConfigNew& cfg, ModeHost host) {
  return dbWatcher(cfg, host);
}

}  // namespace tandrel
