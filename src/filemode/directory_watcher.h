#pragma once

#include "config/config.h"
#include "filemode/file_item.h"

namespace tandrel {

// Watches Files.Path and hands written files to the intake once their
// writer has closed them and they are quiet. Sweeps the directory for files
// no event brought: once the watch is attached, after lost events and every
// five minutes. Returns after a failed watch (following a pause), or once
// the directory or the notifier goes away; the caller calls it again.
void directoryWatcher(const TandrelConfigNew& cfg, FileModeState& state);

}  // namespace tandrel
