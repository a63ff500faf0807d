#pragma once

#include "config/config.h"
#include "platform/status.h"

namespace tandrel {

// "[ERROR - 15] Error creating http client for heartbeats: ..." when the
// heartbeat's URL cannot be built from `cloud`, for the start-up to check
// before the heartbeat starts.
Status checkHeartbeatUrl(const TandrelConfigCloud& cloud);

// Tells the cloud service named by `cloud` every ten seconds that the relay
// runs. checkHeartbeatUrl has passed `cloud`. Never returns.
void heartbeatWorker(const TandrelConfigCloud& cloud);

}  // namespace tandrel
