// File-mode preparation and the initial scan of files already waiting.
#pragma once

#include "config/config.h"
#include "delivery/workitem.h"
#include "filemode/file_item.h"

namespace tandrel {

// The Files section as file mode uses it: the processing path made absolute
// under Files.Path and both paths cleaned. Changes nothing on disk.
TandrelConfigFileMode filesAsUsed(const TandrelConfigNew& cfg);
// filesAsUsed, and creates the processing directory ("[ERROR - 06] ..."
// when it cannot).
Result<TandrelConfigFileMode> prepareFileMode(const TandrelConfigNew& cfg);
// Queues the files already waiting (processing directory first, then
// Files.Path); ends early when the relay stops. "[ERROR - 07] ..." when
// Files.Path cannot be listed.
Status initialScan(FileModeState& state);
// Without the scan: the files already waiting stay where they are until
// they are written again, so sweeps of the watched directory pass them over.
void leaveWaitingFiles(FileModeState& state);

}  // namespace tandrel
