// Tells systemd how the relay is. Without NOTIFY_SOCKET (outside a
// Type=notify unit) nothing is sent.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "config/mode.h"
#include "delivery/progress.h"
#include "platform/status.h"

namespace tandrel {

// The line `systemctl status` shows: "file mode: 1,204 delivered, 0
// waiting, last delivery 3 s ago, cloud reachable", with the rows and the
// last poll in database mode, the answers and the comments pending in flex
// mode, and what is stuck while `moving` fails. `now` is in Unix seconds.
std::string statusLine(RelayMode mode, const RelayProgress& progress, const Status& moving,
                       int64_t now);

// Sends READY=1, then every few seconds the status line and, while the
// relay makes progress, WATCHDOG=1; STOPPING=1 once `stop` is requested.
void serviceNotifier(RelayMode mode, const RelayProgress& progress, std::stop_token stop);

}  // namespace tandrel
