// File mode: delivers the files written into a watched directory.
#pragma once

#include "config/config.h"
#include "delivery/workitem.h"

namespace tandrel {

// Prepares the processing directory, queues the files already waiting
// (unless Files.NoScan), then watches Files.Path for good.
void runFileMode(TandrelConfigNew& cfg, SendChannel& sendChannel);

}  // namespace tandrel
