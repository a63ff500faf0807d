#pragma once

#include <stop_token>

#include "config/config.h"
#include "delivery/workitem.h"

namespace tandrel {

// Takes items from `ch` and delivers each to the cloud service named by
// `cloud`, then lets the item settle itself. Once `stop` is requested it
// makes no further attempt after a failure and returns when `ch` holds no
// item. Once `abandon` is requested (the process ends without waiting for
// the attempt under way) an item that is kept when its delivery fails is
// kept at once.
void sendWorker(SendChannel& ch, const TandrelConfigCloud& cloud, std::stop_token stop,
                std::stop_token abandon);

}  // namespace tandrel
