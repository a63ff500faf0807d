// The table of modes: each mode of the registry in config/mode.h with its
// class, as a log shipper registers each of its inputs.
#pragma once

#include <memory>

#include "base/status.h"
#include "config/config.h"
#include "config/mode.h"
#include "delivery/mode_host.h"

namespace tandrel {

struct RelayModeEntry {
  // Makes the mode, not started yet.
  std::unique_ptr<RunningMode> (*make)();
  // What it needs of the configuration (RunningMode::canRun).
  bool (*canRun)(const TandrelConfigNew& cfg);
};

// The row of `mode`; every mode of the registry has one.
const RelayModeEntry& findMode(RelayMode mode);

// Whether `cfg` has what `mode` needs of it (a ModeNeeds for loadConfig).
bool modeCanRun(RelayMode mode, const TandrelConfigNew& cfg);

}  // namespace tandrel
