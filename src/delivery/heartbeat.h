#pragma once

#include "config/config.h"

namespace tandrel {

// Tells the cloud service named by `cloud` every ten seconds that the relay
// runs. Never returns.
void heartbeatWorker(const TandrelConfigCloud& cloud);

}  // namespace tandrel
