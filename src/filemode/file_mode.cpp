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
// failed one, until the relay stops; or the error that no new start mends.
Status watchFiles(FileModeState& state) {
  if (state.files.NoScan) {
    leaveWaitingFiles(state);
  } else if (Status st = initialScan(state); !st.ok()) {
    return st;
  }
  while (!state.stop.stop_requested()) {
    if (Status st = directoryWatcher(state); !st.ok()) return st;
  }
  return Status();
}

}  // namespace

Result<std::unique_ptr<RunningMode>> startFileMode(const TandrelConfigNew& cfg, ModeHost host) {
  OwnFiles own = prepareOwnFiles(cfg);
  auto files = prepareFileMode(cfg);
  if (!files.ok()) return files.status();
  auto mode = std::make_unique<FileMode>(std::move(files.value()), host.sendChannel,
                                         host.threads.token(), std::move(own));
  FileModeState& state = mode->state;
  state.relayProgress = &host.progress;
  state.ready = &host.ready;
  host.threads.start([&state](std::stop_token) { resendLoop(state); });
  host.threads.start([&state, end = host.end](std::stop_token) {
    if (Status st = watchFiles(state); !st.ok()) end(fatalEnding(st.message()));
  });
  return std::unique_ptr<RunningMode>(std::move(mode));
}

}  // namespace tandrel
