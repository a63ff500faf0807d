#include "config/runnable.h"

#include "config/mode.h"
#include "platform/stdout.h"

namespace tandrel {

bool checkRunnable(const TandrelConfigNew& cfg) {
  bool ok = true;
  auto reject = [&](const char* line) {
    printLine(line);
    ok = false;
  };
  // Below 1 no send worker would ever deliver.
  if (cfg.Workers < 1) reject("[ERROR: 05] Workers must be at least 1");
  if (cfg.Mode.empty()) reject("[ERROR: 06] Mode must not be empty: use file, database or flex");
  bool database = relayMode(cfg.Mode) == RelayMode::Database;
  if (database && !cfg.Database)
    reject("[ERROR: 07] Database section is required in database mode");
  if (database && cfg.Cloud.Endpoint == "avl" && !cfg.Avl) {
    reject("[ERROR: 08] Avl section is required for endpoint avl in database mode");
  }
  if (cfg.Database && cfg.Database->Type == "odbc" && cfg.Database->OdbcUri.value_or("").empty()) {
    reject("[ERROR: 09] Database.OdbcUri is required for database type odbc");
  }
  return ok;
}

}  // namespace tandrel
