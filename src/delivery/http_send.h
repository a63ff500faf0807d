#pragma once

#include <stop_token>

#include "base/status.h"
#include "config/config.h"
#include "delivery/progress.h"
#include "delivery/workitem.h"

namespace tandrel {

// What a send worker would find wrong at its start, for the start-up to
// check once before any starts: an endpoint that endpointNamed does not
// name ("[ERROR - 09] ..."), a proxy URL that cannot be used
// ("[ERROR - 10] ...").
Status checkSendSettings(const TandrelConfigCloud& cloud);

// Takes items from `ch` and delivers each to the cloud service named by
// `cloud`, then lets the item settle itself. checkSendSettings has passed
// `cloud`. Once `stop` is requested it
// makes no further attempt after a failure and returns when `ch` holds no
// item. Once `abandon` is requested (the process ends without waiting for
// the attempt under way) an item that is kept when its delivery fails is
// kept at once. The worker tells its progress in `own`, and what it
// delivered and how the service answered in `progress`.
void sendWorker(SendChannel& ch, const TandrelConfigCloud& cloud, RelayProgress& progress,
                SendProgress& own, std::stop_token stop, std::stop_token abandon);

}  // namespace tandrel
