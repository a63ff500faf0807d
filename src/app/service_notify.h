// Tells systemd how the relay is. Without NOTIFY_SOCKET (outside a
// Type=notify unit) nothing is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/stop.h"
#include "config/mode.h"
#include "delivery/mode_host.h"
#include "delivery/progress.h"

namespace tandrel {

// The line `systemctl status` shows: "file mode: 1,204 delivered, 0
// waiting, last delivery 3 s ago, cloud reachable", with the part of `mode`
// (which `which` names) after the waiting count (database mode: the rows
// and the last poll), and what is stuck while `moving` fails. `now` is in
// Unix seconds.
std::string statusLine(RelayMode which, const RunningMode& mode, const RelayProgress& progress,
                       const Status& moving, int64_t now);

// A mode that is not ready after this long is reported started all the
// same (through the test time scale), within systemd's default start
// time-out: a long initial scan behind a slow service is no reason for
// systemd to kill the relay.
inline constexpr std::chrono::seconds kReadyLimit{60};

// Sends READY=1 once `ready` is set (or kReadyLimit has passed, with a
// warning), then every few seconds the status line and, while the relay
// makes progress, WATCHDOG=1; STOPPING=1 once `stop` is requested.
void serviceNotifier(RelayMode which, const RunningMode& mode, const RelayProgress& progress,
                     Latch& ready, std::stop_token stop);

// Tells systemd why the relay does not start (STATUS= with `line`), so that
// `systemctl status` shows it, and waits up to a few seconds until systemd
// has read it: the relay exits next.
void notifyStartFailure(std::string_view line);

}  // namespace tandrel
