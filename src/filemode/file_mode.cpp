/*
 * Starts file mode and reports its count of files waiting to be sent again. start prepares the
 * directories and the shared state, then runs three threads on it: the intake, the resending, and
 * the scan followed by the watch. An error from the third ends the relay through host.end.
 */
#include "filemode/file_mode.h"

#include "filemode/directory_watcher.h"
#include "filemode/file_item.h"
#include "filemode/handle_event.h"
#include "filemode/initial_scan.h"
#include "filemode/own_files.h"

namespace tandrel {

namespace {

// The files already waiting, then the watch, started again after each
// failed one, until the relay stops; or the error that no new start mends.
Status watchFiles(FileModeState& state) {
  if (state.files.NoScan) {
    leaveWaitingFiles(state);
  } else if (Status st = initialScan(state); !st.ok()) {
    return st;
  }
  while (!state.stop.stop_requested()) {
    // An OK return means the watch ended but can be attached again, so the loop calls it anew.
    if (Status st = directoryWatcher(state); !st.ok()) return st;
  }
  return Status();
}

}  // namespace

// Defined here, where FileModeState is complete, as the unique_ptr needs to destroy it.
FileMode::FileMode() = default;
FileMode::~FileMode() = default;

Status FileMode::start(const TandrelConfigNew& cfg, ModeHost host) {
  OwnFiles own = prepareOwnFiles(cfg);
  auto files = prepareFileMode(cfg);
  if (!files.ok()) return files.status();
  // The threads hold this state by reference, so it must outlive them. Its pointers are set before
  // the first thread starts.
  state_ = std::make_unique<FileModeState>(std::move(files.value()), host.sendChannel,
                                           host.threads.token(), std::move(own));
  FileModeState& state = *state_;
  state.relayProgress = &host.progress;
  state.keptFiles = &keptFiles;
  state.ready = &host.ready;
  state.intakeRuns = true;  // before any thread queues for it
  host.threads.start([&state](std::stop_token) { intakeLoop(state); });
  host.threads.start([&state](std::stop_token) { resendLoop(state); });
  host.threads.start([&state, end = host.end](std::stop_token) {
    if (Status st = watchFiles(state); !st.ok()) end(fatalEnding(st.message()));
  });
  return Status();
}

int64_t FileMode::waiting(const RelayProgress&) const { return keptFiles.load(); }

std::string FileMode::statusPart(int64_t) const { return ""; }

void FileMode::collect(const RelayProgress&, ModeMetrics& out) const {
  out.waiting.push_back(valueSample(keptFiles, {{"kind", "kept_files"}}));
}

}  // namespace tandrel
