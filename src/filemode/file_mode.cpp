#include "filemode/file_mode.h"

#include <functional>
#include <thread>

#include "filemode/directory_watcher.h"
#include "filemode/file_item.h"
#include "filemode/initial_scan.h"
#include "filemode/own_files.h"

namespace tandrel {

Status runFileMode(TandrelConfigNew& cfg, SendChannel& sendChannel, const EndRelay&) {
  prepareOwnFiles(cfg);
  if (Status st = prepareFileMode(cfg); !st.ok()) return st;
  auto& state = *new FileModeState(*cfg.Files, sendChannel);  // lives as long as the process
  std::thread(resendLoop, std::ref(state)).detach();
  if (cfg.Files->NoScan) {
    leaveWaitingFiles(state);
  } else if (Status st = initialScan(state); !st.ok()) {
    return st;
  }
  for (;;) {
    if (Status st = directoryWatcher(cfg, state); !st.ok()) return st;
  }
}

}  // namespace tandrel
