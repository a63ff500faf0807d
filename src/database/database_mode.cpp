#include "database/database_mode.h"

#include "database/db_watcher.h"

namespace tandrel {

Status runDatabaseMode(TandrelConfigNew& cfg, SendChannel& sendChannel, const EndRelay& end) {
  return dbWatcher(cfg, sendChannel, end);
}

}  // namespace tandrel
