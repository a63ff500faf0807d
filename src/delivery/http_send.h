#pragma once

#include "config/config.h"
#include "delivery/workitem.h"

namespace tandrel {

// Takes items from `ch` and delivers each to the cloud service named by
// `cloud`, then lets the item settle itself. Never returns.
void sendWorker(SendChannel& ch, const TandrelConfigCloud& cloud);

}  // namespace tandrel
