// The table of modes: each mode is one row, its Mode text and its entry
// function, as a log shipper registers each of its inputs.
#pragma once

#include <string>

#include "config/config.h"
#include "delivery/workitem.h"
#include "platform/ending.h"
#include "platform/status.h"

namespace tandrel {

struct RelayModeEntry {
  const char* name;  // the Mode text that selects it
  // Runs the mode's watcher on the calling thread; returns only when the
  // watcher returns, or with the error that stops the mode at its start.
  // Its threads end the relay through `end`.
  Status (*run)(TandrelConfigNew& cfg, SendChannel& sendChannel, const EndRelay& end);
};

// The row whose name is `mode`; null when this build has no such mode.
const RelayModeEntry* findMode(const std::string& mode);

}  // namespace tandrel
