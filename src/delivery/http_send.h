#pragma once

#include "config/config.h"
#include "delivery/workitem.h"

// Takes items from `ch` and delivers each to the cloud service. Never returns.
void sendWorker(SendChannel& ch, const TandrelConfigNew& cfg);
