// What the relay lends each mode it starts, and what a mode tells of
// itself: the relay's shared code knows no mode but through this.
#pragma once

#include "base/ending.h"
#include "base/stop.h"
#include "delivery/progress.h"
#include "delivery/workitem.h"
#include <cstdint>
#include <string>

#include "base/ending.h"
#include "base/status.h"
#include "base/stop.h"
#include "config/config.h"
#include "delivery/mode_metrics.h"
#include "delivery/progress.h"
#include "delivery/workitem.h"

namespace tandrel {

struct ModeHost {
  SendChannel& sendChannel;
  // What every mode has: the mode reports each completed cycle of its loop
  // here (cycleCompleted), and its spool, caches and state records count
  // here. What only it has it counts itself.
  RelayProgress& progress;
  // Every long-running thread of the mode starts here. When the relay
  // stops, the group's stop is requested: the mode takes no new work, hands
  // nothing more over, leaves what it holds where the next start finds it,
  // and its threads return.
  ThreadGroup& threads;
  // A thread of the mode that meets an error no new attempt mends ends the
  // relay through this.
  EndRelay end;
  // Set once the mode does its job (file mode: the watch attached; database
  // mode: connected; flex mode: its first cycle scheduled). Only then does
  // systemd hear that the relay has started.
  Latch& ready;
};

// A mode of the relay, with its own counters and what it keeps while it
// runs. It is made before it starts, so that what it tells of itself is
// there as soon as the relay serves its metrics (a database may take long
// to connect); the relay keeps it until the mode's threads have ended.
// Each mode is one row of TANDREL_MODES (config/mode.h), naming its class.
class RunningMode {
 public:
  virtual ~RunningMode() = default;

  // What the mode needs of the configuration beyond what every mode does:
  // prints one line on standard output for each reason `cfg` cannot run in
  // it and returns false; true when it can. A mode that needs more hides
  // this with its own.
  static bool canRun(const TandrelConfigNew&) { return true; }

  // Starts the mode's threads in `host`: the error that stops the mode at
  // its start. The mode stops when the relay requests the stop of
  // `host.threads`.
  virtual Status start(const TandrelConfigNew& cfg, ModeHost host) = 0;

  // The items waiting to be sent again (files kept, items spooled): the
  // status line's "N waiting".
  virtual int64_t waiting(const RelayProgress& progress) const = 0;

  // The mode's part of the status line, after the waiting count, each item
  // followed by ", ": "5,120 rows, last poll 4 s ago, "; empty when it has
  // none. `now` in Unix seconds.
  virtual std::string statusPart(int64_t now) const = 0;

  // What the mode adds to /metrics.
  virtual void collect(const RelayProgress& progress, ModeMetrics& out) const = 0;

  // Set by a mode that found nothing to run: the relay ends at once, with
  // status 0.
  bool nothingToRun = false;
};

}  // namespace tandrel
