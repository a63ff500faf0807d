#include "filemode/file_mode.h"

#include "filemode/directory_watcher.h"
#include "filemode/initial_scan.h"
#include "filemode/own_files.h"

void runFileMode(TandrelConfigNew& cfg, SendChannel& sendChannel) {
  prepareOwnFiles(cfg);
  prepareFileMode(cfg);
  if (!cfg.Files->NoScan) initialScan(cfg, sendChannel);
  for (;;) directoryWatcher(cfg, sendChannel);
}
