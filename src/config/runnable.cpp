#include "config/runnable.h"

#include <string>
#include <string_view>

#include "base/stdout.h"
#include "config/error_texts.h"
#include "config/mode.h"

namespace tandrel {

bool checkRunnable(const TandrelConfigNew& cfg, ModeNeeds needs) {
  bool ok = true;
  auto reject = [&](std::string_view line) {
    printLine(line);
    ok = false;
  };
  // Below 1 no send worker would ever deliver.
  if (cfg.Workers < 1) reject(kConfigError05Workers);
  if (cfg.Mode.empty()) reject(kConfigError06Mode + modeChoices());
  if (auto mode = relayMode(cfg.Mode); mode && !needs(*mode, cfg)) ok = false;
  if (cfg.Database && cfg.Database->Type == "odbc" && cfg.Database->OdbcUri.value_or("").empty()) {
    reject(kConfigError09OdbcUri);
  }
  return ok;
}

}  // namespace tandrel
