#include "config/runnable.h"

#include "base/stdout.h"
#include "config/endpoint.h"
#include "config/error_texts.h"
#include "config/mode.h"

namespace tandrel {

bool checkRunnable(const TandrelConfigNew& cfg) {
  bool ok = true;
  auto reject = [&](const char* line) {
    printLine(line);
    ok = false;
  };
  // Below 1 no send worker would ever deliver.
  if (cfg.Workers < 1) reject(kConfigError05Workers);
  if (cfg.Mode.empty()) reject(kConfigError06Mode);
  bool database = relayMode(cfg.Mode) == RelayMode::Database;
  if (database && !cfg.Database) reject(kConfigError07DatabaseSection);
  if (database && endpointNamed(cfg.Cloud.Endpoint) == Endpoint::Avl && !cfg.Avl) {
    reject(kConfigError08AvlSection);
  }
  if (cfg.Database && cfg.Database->Type == "odbc" && cfg.Database->OdbcUri.value_or("").empty()) {
    reject(kConfigError09OdbcUri);
  }
  return ok;
}

}  // namespace tandrel
