#pragma once

#include "filemode/file_item.h"

namespace tandrel {

// Watches Files.Path and hands written files to the intake once their
// writer has closed them and they are quiet. Sweeps the directory for files
// no event brought: once the watch is attached, after lost events and every
// five minutes. Returns after a failed watch (following a pause), once the
// directory or the notifier goes away (the caller calls it again), or once
// the relay stops; a handler under way has then returned too. A notifier
// that cannot be created is "[ERROR - 15] Error creating watcher...", which
// no call again can mend.
Status directoryWatcher(FileModeState& state);

}  // namespace tandrel
