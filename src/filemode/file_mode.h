// File mode: delivers the files written into a watched directory.
#pragma once

#include "config/config.h"
#include "delivery/workitem.h"
#include "platform/ending.h"
#include "platform/status.h"

namespace tandrel {

// Prepares the processing directory, queues the files already waiting
// (unless Files.NoScan), then watches Files.Path for good. Returns only
// with the error that stops it, all of them on the calling thread; it has
// no use for `end`.
Status runFileMode(TandrelConfigNew& cfg, SendChannel& sendChannel, const EndRelay& end);

}  // namespace tandrel
