#pragma once

#include "config/config.h"
#include "filemode/file_item.h"
#include "platform/status.h"

namespace tandrel {

// Watches Files.Path and hands written files to the intake once their
// writer has closed them and they are quiet. Sweeps the directory for files
// no event brought: once the watch is attached, after lost events and every
// five minutes. Returns after a failed watch (following a pause), or once
// the directory or the notifier goes away; the caller calls it again. A
// notifier that cannot be created is "[ERROR - 15] Error creating
// watcher...", which no call again can mend.
Status directoryWatcher(const TandrelConfigNew& cfg, FileModeState& state);

}  // namespace tandrel
