#pragma once

#include "config/config.h"

// Tells the cloud service every ten seconds that the relay runs. Never returns.
void heartbeatWorker(const TandrelConfigNew& cfg);
