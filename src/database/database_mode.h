// Database mode: polls a SQL Server, MySQL or ODBC database and delivers
// the new rows, or the new vehicle positions, to the cloud service.
#pragma once

#include <memory>

#include "base/status.h"
#include "config/config.h"
#include "delivery/mode_host.h"

namespace tandrel {

// Connects and starts the mode's watcher on threads of `host`.
Result<std::unique_ptr<RunningMode>> startDatabaseMode(const TandrelConfigNew& cfg, ModeHost host);

}  // namespace tandrel
