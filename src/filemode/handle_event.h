// The intake of the files that the directory watcher saw written and then
// quiet, on one thread for the mode: in the order the files became quiet,
// move or copy each into the processing path and hand it to a send worker,
// which reads it, drops it when its content was seen within six hours, and
// otherwise delivers it. The same thread removes the delivered files.
// Renames into another directory contend for a lock of the whole file
// system, and removals for the directory's: one thread makes them all,
// while the reading, hashing and encoding go on in parallel on the workers.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/timer.h"
#include "delivery/cache.h"
#include "delivery/workitem.h"
#include "filemode/file_item.h"
#include "files/notifier.h"

namespace tandrel {

// What one watch run's event loop and its handler runs share.
struct WatchRun {
  explicit WatchRun(FileModeState& state) : state(state) { cache.reportTo(state.relayProgress); }

  FileModeState& state;
  CacheManager cache{kFileCacheRetention};
  std::mutex mu;                                  // guards what follows
  std::unordered_map<std::string, Timer> timers;  // pending debounce per name
  // Names written to and not yet closed by their writer: their timers wait.
  std::unordered_set<std::string> writing;
  // Names whose file the intake is taking: sweeps pass them over.
  std::unordered_set<std::string> handling;
  // Set when the run ends: a timer that expires later hands over nothing,
  // and the intake passes over the files of the run still queued.
  bool closed = false;
  int handlers = 0;  // files of the run queued for the intake or being taken
  std::condition_variable handlerEnded;
};

// The intake thread: takes the jobs of `state.intake` in turn until the
// relay stops. A quiet file is taken and handed to a send worker (waiting
// until one takes it), or left where it is once the relay stops; a
// delivered file is settled (settleDelivered). Once it ends, each send
// worker settles its delivered files itself.
void intakeLoop(FileModeState& state);

}  // namespace tandrel
