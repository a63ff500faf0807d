#include "filemode/file_mode.h"

#include <functional>
#include <thread>

#include "filemode/directory_watcher.h"
#include "filemode/file_item.h"
#include "filemode/initial_scan.h"
#include "filemode/own_files.h"

namespace tandrel {

void runFileMode(TandrelConfigNew& cfg, SendChannel& sendChannel) {
  prepareOwnFiles(cfg);
  prepareFileMode(cfg);
  auto& state = *new FileModeState(*cfg.Files, sendChannel);  // lives as long as the process
  std::thread(resendLoop, std::ref(state)).detach();
  if (cfg.Files->NoScan) {
    leaveWaitingFiles(state);
  } else {
    initialScan(state);
  }
  for (;;) directoryWatcher(cfg, state);
}

}  // namespace tandrel
