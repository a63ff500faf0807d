#include "database/database_mode.h"

#include "database/db_watcher.h"
#include "delivery/state_directory.h"

namespace tandrel {

Result<std::unique_ptr<RunningMode>> startDatabaseMode(const TandrelConfigNew& cfg, ModeHost host) {
  if (Status st = takeStateDirectory(host.progress); !st.ok()) return st;
  return dbWatcher(cfg, host);
}

}  // namespace tandrel
