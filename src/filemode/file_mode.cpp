#include "filemode/file_mode.h"

#include "filemode/directory_watcher.h"
#include "filemode/file_item.h"
#include "filemode/initial_scan.h"
#include "filemode/own_files.h"

namespace tandrel {

namespace {

struct FileMode : RunningMode {
  template <class... A>
  explicit FileMode(A&&... a) : state(std::forward<A>(a)...) {}
  FileModeState state;
};

// The files already waiting, then the watch, started again after each
// failed one, until the relay stops.
void watchFiles(FileModeState& state) {
  if (state.files.NoScan) {
    leaveWaitingFiles(state);
  } else {
    initialScan(state);
  }
  while (!state.stop.stop_requested()) directoryWatcher(state);
}

}  // namespace

Result<std::unique_ptr<RunningMode>> startFileMode(const TandrelConfigNew& cfg, ModeHost host) {
  OwnFiles own = prepareOwnFiles(cfg);
  TandrelConfigFileMode files = prepareFileMode(cfg);
  auto mode = std::make_unique<FileMode>(std::move(files), host.sendChannel, host.threads.token(),
                                         std::move(own));
  FileModeState& state = mode->state;
  host.threads.start([&state](std::stop_token) { resendLoop(state); });
  host.threads.start([&state](std::stop_token) { watchFiles(state); });
  return std::unique_ptr<RunningMode>(std::move(mode));
}

}  // namespace tandrel
