// File mode: delivers the files written into a watched directory.
#pragma once

#include <memory>

#include "base/status.h"
#include "config/config.h"
#include "delivery/mode_host.h"

namespace tandrel {

// Prepares the processing directory, then, on threads of `host`, queues the
// files already waiting (unless Files.NoScan) and watches Files.Path until
// the relay stops.
Result<std::unique_ptr<RunningMode>> startFileMode(const TandrelConfigNew& cfg, ModeHost host);

}  // namespace tandrel
