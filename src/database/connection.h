// Database mode's connection: the client for the configured type, opened
// with the settings of the Database section (an ODBC driver with
// Database.OdbcUri as it is), and the check that it works.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/ending.h"
#include "base/status.h"
#include "config/config.h"
#include "sql/sql_client.h"

namespace tandrel {

inline constexpr const char* kDatabaseAppName = "Varnel Dispatch Tandrel";

// The configured type without the "-nowhere" suffix.
std::string databaseType(const TandrelConfigNew& cfg);

// What the SQL Server client is opened with, taken from the Database
// section: Database.Host is the host with an instance after "\" and a
// port after ":" ("db", "db:1533", "db\SQLEXPRESS", "[::1]:1433");
// Database.Port is not used. The server sees kDatabaseAppName as the
// connecting application. Absent texts count as empty.
Result<SqlServerSettings> sqlServerSettings(const TandrelConfigDatabaseMode& d);

// What the MySQL client is opened with: the address is Database.Host, with
// ":" and Database.Port when the port is present (without it, a port
// written in the host, else the client's default). The password goes only
// with a user. Absent texts count as empty.
Result<MariaDbSettings> mariaDbSettings(const TandrelConfigDatabaseMode& d);

// How long one call into a client may last before its driver is taken to
// ignore the client's own time limits (sql/sql_client.h) and wait for
// ever: well past them.
struct SqlCallLimits {
  std::chrono::nanoseconds verify;  // connecting and logging in
  std::chrono::nanoseconds call;    // a query (which may connect first), a fetch, a close
};
SqlCallLimits sqlCallLimits();

// `client` under a watch that ends the relay through `end` when one of its
// calls outlasts its limit, with status 255 and "[ERROR - 22] Error
// validating connection: ..." for verify() or "[ERROR - 23] Unable to
// execute query: ..." for the others; the service manager then starts the
// relay afresh. Its rows must be closed before the client goes.
std::unique_ptr<SqlClient> watchCalls(std::unique_ptr<SqlClient> client, SqlCallLimits limits,
                                      EndRelay end);

// The client for the configured type, opened with the settings above,
// under the watch of `limits`; it connects when first used.
Result<std::unique_ptr<SqlClient>> openDatabase(const TandrelConfigNew& cfg, EndRelay end,
                                                SqlCallLimits limits = sqlCallLimits());

// Opens and verifies the client, logging "Connecting to database...". A
// failure is the line that ends the relay with status 255 ([ERROR - 21] or
// [ERROR - 22]).
Result<std::unique_ptr<SqlClient>> connectDatabase(const TandrelConfigNew& cfg,
                                                   const EndRelay& end);

}  // namespace tandrel
