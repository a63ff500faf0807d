// The checks of `dispatch-tandrelctl check`, one group per peer or place
// the configuration uses. Each adds its lines to the report, each line
// within 10 seconds, and changes nothing: no row, no delivery, no file but
// the state directory's own probe.
#pragma once

#include <chrono>

#include "config/config.h"
#include "ctl/check_line.h"

namespace tandrel {

inline constexpr std::chrono::seconds kCheckLimit{10};

// Name resolution, connection, TLS and one heartbeat. A step that fails
// ends the group: the next ones could only fail the same way.
void checkCloud(const TandrelConfigNew& cfg, CheckReport& report);
// Connecting and logging in, then each query run with the reference time
// one hour ago, reading at most one row.
void checkDatabase(const TandrelConfigNew& cfg, CheckReport& report);
// One exchange of the first query, and with comments on, the
// acknowledgement WebSocket opened, subscribed and closed.
void checkFlex(const TandrelConfigNew& cfg, CheckReport& report);
// The state directory (database and flex mode): there, writable, its free
// space, whether a relay holds it, what waits in it.
void checkStateDirectory(const TandrelConfigNew& cfg, CheckReport& report);
// The watched and the processing directory (file mode), for the user
// running the check.
void checkFileDirectories(const TandrelConfigNew& cfg, CheckReport& report);

}  // namespace tandrel
