// The running relay: it owns the queue to the send workers, the workers,
// the heartbeat and the configured mode, and stops them together.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include "app/metrics.h"
#include "base/status.h"
#include "base/stop.h"
#include "config/config.h"
#include "delivery/mode_host.h"
#include "delivery/progress.h"
#include "delivery/workitem.h"

namespace tandrel {

// How long deliveries under way may go on once the relay stops (through
// the test time scale).
inline constexpr std::chrono::seconds kStopLimit{15};

struct Relay {
  explicit Relay(const TandrelConfigNew& cfg)
      : cfg(cfg), progress(static_cast<size_t>(cfg.Workers)) {}

  const TandrelConfigNew& cfg;
  SendChannel sendChannel;
  RelayProgress progress;
  // Requested when kStopLimit has passed with a delivery still under way:
  // its item is kept at once, as a failed one would be.
  std::stop_source abandon;
  // Made before the metrics are served, started after the send workers.
  std::unique_ptr<RunningMode> mode;
  Latch modeReady;        // see ModeHost::ready
  MetricsServer metrics;  // none unless TANDREL_METRICS_LISTEN is set
  ThreadGroup threads;    // last: its threads end before what they use
};

// Makes the configured mode, then starts the metrics endpoint if asked
// for, Workers send workers, the heartbeat, the mode and the notices to
// systemd.
Status startRelay(Relay& relay);

// Stops taking new work and lets the deliveries under way finish, for at
// most `limit`. True when every thread has ended; false when some have
// not, with what they held kept: the process then ends without them.
bool stopRelay(Relay& relay, std::chrono::nanoseconds limit);

}  // namespace tandrel
