#include "filemode/file_mode.h"

#include "filemode/directory_watcher.h"
#include "filemode/initial_scan.h"

void runFileMode(TandrelConfigNew& cfg, SendChannel& sendChannel) {
  prepareFileMode(cfg);
  if (!cfg.Files->NoScan) initialScan(cfg, sendChannel);
  for (;;) directoryWatcher(cfg, sendChannel);
}
