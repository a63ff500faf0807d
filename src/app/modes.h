// The table of modes: each mode is one row, its Mode text and its start
// function, as a log shipper registers each of its inputs.
#pragma once

#include <memory>
#include <string>

#include "config/config.h"
#include "delivery/mode_host.h"
#include "platform/status.h"

namespace tandrel {

struct RelayModeEntry {
  const char* name;  // the Mode text that selects it
  // Starts the mode's threads in `host`; what the mode keeps meanwhile is
  // returned, and kept by the relay until those threads have ended. The
  // mode stops when the relay requests the stop of `host.threads`.
  Result<std::unique_ptr<RunningMode>> (*start)(const TandrelConfigNew& cfg, ModeHost host);
};

// The row whose name is `mode`; null when this build has no such mode.
const RelayModeEntry* findMode(const std::string& mode);

}  // namespace tandrel
