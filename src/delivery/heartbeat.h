#pragma once

#include <stop_token>

#include "config/config.h"

namespace tandrel {

// Tells the cloud service named by `cloud` every ten seconds that the relay
// runs, until `stop` is requested.
void heartbeatWorker(const TandrelConfigCloud& cloud, std::stop_token stop);

}  // namespace tandrel
