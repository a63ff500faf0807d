// The table of modes: each mode of the registry in config/mode.h with its
// entry function, as a log shipper registers each of its inputs.
#pragma once

#include "config/config.h"
#include "config/mode.h"
#include "delivery/workitem.h"
#include "platform/ending.h"
#include "platform/status.h"

namespace tandrel {

struct RelayModeEntry {
  // Runs the mode's watcher on the calling thread; returns only when the
  // watcher returns, or with the error that stops the mode at its start.
  // Its threads end the relay through `end`.
  Status (*run)(TandrelConfigNew& cfg, SendChannel& sendChannel, const EndRelay& end);
};

// The row of `mode`; every mode of the registry has one.
const RelayModeEntry& findMode(RelayMode mode);

}  // namespace tandrel
