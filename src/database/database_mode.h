// Database mode: polls a SQL Server, MySQL or ODBC database and delivers
// the new rows, or the new vehicle positions, to the cloud service.
#pragma once

#include "config/config.h"
#include "delivery/workitem.h"

namespace tandrel {

// Returns only when the mode's watcher does (it does not).
void runDatabaseMode(TandrelConfigNew& cfg, SendChannel& sendChannel);

}  // namespace tandrel
