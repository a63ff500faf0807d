// Database mode's connection: the connection text for the configured type,
// the client opened with it, and the check that it works.
#pragma once

#include <memory>
#include <string>

#include "config/config.h"
#include "platform/sql_client.h"
#include "platform/status.h"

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

// The client for the configured type, opened with GetConnectionUri's
// text; it connects when first used.
Result<std::unique_ptr<SqlClient>> openDatabase(const TandrelConfigNew& cfg);

// Opens and verifies the client, logging "Connecting to database...".
// A failure is logged ([ERROR - 21] or [ERROR - 22]) and ends the process
// with exit status 255.
std::unique_ptr<SqlClient> connectDatabase(const TandrelConfigNew& cfg);
