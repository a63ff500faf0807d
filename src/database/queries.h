// The queries of database mode: chosen once at start-up, then run at every
// poll with the poll's reference time in place of "@DateVal".
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "sql/sql_client.h"

namespace tandrel {

// The query list for Database.QueryMode: the query files ("file"), the
// configured query ("custom"), or the query over Database.Table and
// Database.DateCol (anything else). A missing setting or query file is an
// error whose text is the fatal line that stops database mode.
Result<std::vector<std::string>> selectQueries(const TandrelConfigNew& cfg);

// A point in time as "2006-01-02 15:04:05 -0700 MST", local zone.
std::string referenceTimeText(time_t t);

// Runs `query` with the reference time `timeVal`, passed as the type needs:
// SQL Server gets it as the named datetime parameter @DateVal, MySQL as a
// quoted local time text in place of each "@DateVal", ODBC as a timestamp
// bound to a "?" marker in place of each "@DateVal".
Result<std::unique_ptr<SqlRows>> runQuery(const TandrelConfigNew& cfg, const std::string& query,
                                          SqlClient& db, time_t timeVal);

// Every "@DateVal" in `query` replaced by `with`.
std::string replaceDateVal(const std::string& query, std::string_view with);

}  // namespace tandrel
