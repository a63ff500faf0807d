// File-mode preparation and the initial scan of files already waiting.
#pragma once

#include "config/config.h"
#include "delivery/workitem.h"
#include "filemode/file_item.h"
#include "platform/status.h"

namespace tandrel {

// Makes the processing path absolute under Files.Path, cleans both paths and
// creates the processing directory ("[ERROR - 06] ..." when it cannot).
Status prepareFileMode(TandrelConfigNew& cfg);
// Queues the files already waiting (processing directory first, then
// Files.Path); "[ERROR - 07] ..." when Files.Path cannot be listed.
Status initialScan(FileModeState& state);
// Without the scan: the files already waiting stay where they are until
// they are written again, so sweeps of the watched directory pass them over.
void leaveWaitingFiles(FileModeState& state);

}  // namespace tandrel
