#pragma once

#include "config/config.h"
#include "delivery/workitem.h"

// Makes the processing path absolute under Files.Path, cleans both paths and
// creates the processing directory.
void prepareFileMode(TandrelConfigNew& cfg);
// Queues the files already waiting (processing directory first, then Files.Path).
void initialScan(const TandrelConfigNew& cfg, SendChannel& sendChannel);
// Watches Files.Path and hands written files to the intake. Returns after a
// failed watch (following a pause), or once the directory or the notifier
// goes away; the caller calls it again.
void directoryWatcher(const TandrelConfigNew& cfg, SendChannel& sendChannel);
