// The intake of one file that the directory watcher saw written and then
// quiet: move or copy it into the processing path, read it, drop it when
// its content was seen within six hours, otherwise queue it for delivery.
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
  // Names whose handler runs and has not yet taken the file: sweeps pass them over.
  std::unordered_set<std::string> handling;
  // Set when the run ends: a timer that expires later handles nothing.
  bool closed = false;
  int handlers = 0;  // handlers running on timer threads
  std::condition_variable handlerEnded;
};

// Runs on the thread of the event's expired timer; returns after the item
// was taken by a send worker, or after the step that ended the run. Once
// the relay stops it leaves the file where it is.
void handleEvent(WatchRun& run, const NotifyEvent& event);

}  // namespace tandrel
