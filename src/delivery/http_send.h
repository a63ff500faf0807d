#pragma once

#include "config/config.h"
#include "delivery/workitem.h"
#include "platform/status.h"

namespace tandrel {

// What a send worker would find wrong at its start, for the start-up to
// check once before any starts: an endpoint other than exactly "avl" or
// "dispatch" ("[ERROR - 09] ..."), a proxy URL that cannot be used
// ("[ERROR - 10] ...").
Status checkSendSettings(const TandrelConfigCloud& cloud);

// Takes items from `ch` and delivers each to the cloud service named by
// `cloud`, then lets the item settle itself. checkSendSettings has passed
// `cloud`. Never returns.
void sendWorker(SendChannel& ch, const TandrelConfigCloud& cloud);

}  // namespace tandrel
