// Database mode's connection: the connection text for the configured type,
// the client opened with it, and the check that it works.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "config/config.h"
#include "platform/ending.h"
#include "platform/sql_client.h"
#include "platform/status.h"

namespace tandrel {

inline constexpr const char* kDatabaseAppName = "Varnel Dispatch Tandrel";

// The connection text: for "mssql" a "sqlserver://user:password@host?app+
// name=...&database=..." URL, for "mysql" the text form
// "user:password@tcp(host:port)/database?parseTime=true", for "odbc"
// Database.OdbcUri unchanged. A type with the suffix "-nowhere" is its
// base type. Absent texts count as empty.
std::string GetConnectionUri(const TandrelConfigNew& cfg);

// The configured type without the "-nowhere" suffix.
std::string databaseType(const TandrelConfigNew& cfg);

// What the SQL Server and MySQL clients take from their connection texts.
Result<SqlServerSettings> sqlServerSettings(const std::string& url);
Result<MariaDbSettings> mariaDbSettings(const std::string& text);

// How long one call into a client may last before its driver is taken to
// ignore the client's own time limits (platform/sql_client.h) and wait for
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

// The client for the configured type, opened with GetConnectionUri's
// text, under the watch of sqlCallLimits(); it connects when first used.
Result<std::unique_ptr<SqlClient>> openDatabase(const TandrelConfigNew& cfg, EndRelay end);

// Opens and verifies the client, logging "Connecting to database...". A
// failure is the line that ends the relay with status 255 ([ERROR - 21] or
// [ERROR - 22]).
Result<std::unique_ptr<SqlClient>> connectDatabase(const TandrelConfigNew& cfg,
                                                   const EndRelay& end);

}  // namespace tandrel
