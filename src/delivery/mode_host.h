// What the relay lends each mode it starts, and what a started mode leaves
// in the relay's keeping.
#pragma once

#include "base/ending.h"
#include "base/stop.h"
#include "delivery/progress.h"
#include "delivery/workitem.h"

namespace tandrel {

struct ModeHost {
  SendChannel& sendChannel;
  // The mode reports each completed cycle of its loop here (cycleCompleted),
  // counts what its polls find, and keeps its waiting counts current.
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

// A started mode's own state. The relay keeps it until the mode's threads
// have ended.
struct RunningMode {
  virtual ~RunningMode() = default;
  // Set by a mode that found nothing to run: the relay ends at once, with
  // status 0.
  bool nothingToRun = false;
};

}  // namespace tandrel
