// The table of modes: each mode of the registry in config/mode.h with its
// start function, as a log shipper registers each of its inputs.
#pragma once

#include <memory>

#include "base/status.h"
#include "config/config.h"
#include "config/mode.h"
#include "delivery/mode_host.h"

namespace tandrel {

struct RelayModeEntry {
  // Starts the mode's threads in `host`; what the mode keeps meanwhile is
  // returned, and kept by the relay until those threads have ended, or the
  // error that stops the mode at its start. The mode stops when the relay
  // requests the stop of `host.threads`.
  Result<std::unique_ptr<RunningMode>> (*start)(const TandrelConfigNew& cfg, ModeHost host);
};

// The row of `mode`; every mode of the registry has one.
const RelayModeEntry& findMode(RelayMode mode);

}  // namespace tandrel
