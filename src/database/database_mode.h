// Database mode: polls a SQL Server, MySQL or ODBC database and delivers
// the new rows, or the new vehicle positions, to the cloud service.
#pragma once

#include "config/config.h"
#include "delivery/workitem.h"
#include "platform/ending.h"
#include "platform/status.h"

namespace tandrel {

// Returns only the error that stops the mode at its start; its threads end
// the relay through `end`.
Status runDatabaseMode(TandrelConfigNew& cfg, SendChannel& sendChannel, const EndRelay& end);

}  // namespace tandrel
