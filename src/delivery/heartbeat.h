#pragma once

#include <stop_token>

#include "base/status.h"
#include "config/config.h"
#include "delivery/progress.h"
#include "net/http_client.h"

namespace tandrel {

// "[ERROR - 15] Error creating http client for heartbeats: ..." when the
// heartbeat's URL cannot be built from `cloud`, for the start-up to check
// before the heartbeat starts.
Status checkHeartbeatUrl(const TandrelConfigCloud& cloud);

// How the heartbeat reaches the service: always verified, whatever
// Cloud.IgnoreSSLErrors says; without a configured proxy the proxy
// environment variables decide.
HttpClientOptions heartbeatOptions(const TandrelConfigCloud& cloud);
// One heartbeat: a PUT without body to heartbeatUrl(cloud).
Result<HttpAnswer> sendHeartbeat(HttpClient& client, const TandrelConfigCloud& cloud);

// Tells the cloud service named by `cloud` every ten seconds that the relay
// runs, until `stop` is requested; skips the beats while `progress` tells
// that the relay is stuck, and notes there whether the service answered.
// checkHeartbeatUrl has passed `cloud`.
void heartbeatWorker(const TandrelConfigCloud& cloud, RelayProgress& progress,
                     std::stop_token stop);

}  // namespace tandrel
