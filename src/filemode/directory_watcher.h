#pragma once

#include "config/config.h"
#include "delivery/workitem.h"

// Watches Files.Path and hands written files to the intake. Returns after a
// failed watch (following a pause), or once the directory or the notifier
// goes away; the caller calls it again.
void directoryWatcher(const TandrelConfigNew& cfg, SendChannel& sendChannel);
