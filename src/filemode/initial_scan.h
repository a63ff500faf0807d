// File-mode preparation and the initial scan of files already waiting.
#pragma once

#include "config/config.h"
#include "delivery/workitem.h"

// Makes the processing path absolute under Files.Path, cleans both paths and
// creates the processing directory.
void prepareFileMode(TandrelConfigNew& cfg);
// Queues the files already waiting (processing directory first, then Files.Path).
void initialScan(const TandrelConfigNew& cfg, SendChannel& sendChannel);
