#include "database/queries.h"

#include <fmt/format.h>

#include "base/log.h"
#include "config/error_texts.h"
#include "database/connection.h"
#include "delivery/query_files.h"

namespace tandrel {

namespace {

constexpr std::string_view kPlaceholder = "@DateVal";

// struct tm counts years from 1900 and months from 0, so 124 and 1 become 2024 and 2.
SqlTimestamp localTimestamp(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  return SqlTimestamp{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

}  // namespace

// The caller must have set cfg.Database. Mode names are compared with letter case, so "Custom"
// gets the table query.
Result<std::vector<std::string>> selectQueries(const TandrelConfigNew& cfg) {
  const auto& d = *cfg.Database;
  if (!d.QueryMode) return Status::Error(kError34QueryMode);
  if (*d.QueryMode == "file") {
    if (!d.QueryDirectory) return Status::Error(kError35QueryDirectory);
    auto files = readOrderedQueryFiles(*d.QueryDirectory, "sql");
    if (!files.ok()) return Status::Error(kError32QueryFiles + files.status().message());
    if (files.value().empty()) return Status::Error(kError33NoQueryFiles);
    return files;
  }
  if (*d.QueryMode == "custom") {
    if (!d.Query) return Status::Error(kError36Query);
    return std::vector<std::string>{*d.Query};
  }
  // The names go in as configured: they come from the operator's own
  // configuration file, like a custom query.
  return std::vector<std::string>{fmt::format("SELECT * FROM {} WHERE {} > @DateVal",
                                              d.Table.value_or(""), d.DateCol.value_or(""))};
}

std::string referenceTimeText(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[96];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z %Z", &tm);
  return std::string(buf, n);
}

std::string replaceDateVal(const std::string& query, std::string_view with) {
  std::string out;
  size_t from = 0;
  // The search goes on behind each match in the original query, so text put in is never searched
  // itself.
  for (size_t at = query.find(kPlaceholder); at != std::string::npos;
       from = at + kPlaceholder.size(), at = query.find(kPlaceholder, from)) {
    out.append(query, from, at - from);
    out += with;
  }
  out.append(query, from);
  return out;
}

Result<std::unique_ptr<SqlRows>> runQuery(const TandrelConfigNew& cfg, const std::string& query,
                                          SqlClient& db, time_t timeVal) {
  tlog::info("Executing query {} - {}", query, referenceTimeText(timeVal));
  const std::string type = databaseType(cfg);
  const SqlTimestamp local = localTimestamp(timeVal);
  if (type == "mysql") {
    std::string quoted =
        fmt::format("'{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}'", local.year, local.month,
                    local.day, local.hour, local.minute, local.second);
    return db.query(replaceDateVal(query, quoted), {});
  }
  if (type == "mssql") {
    // The query is itself a parameter, so its text stays unchanged and sp_executesql resolves
    // @DateVal. The two values must keep the order of the two markers.
    return db.query("EXEC sp_executesql ?, N'@DateVal datetime', ?", {query, local});
  }
  // ODBC binds by position: one marker, and one copy of the time, per use.
  std::vector<SqlParam> params;
  // Steps through the query just as replaceDateVal does, so there are as many values as markers.
  for (size_t at = query.find(kPlaceholder); at != std::string::npos;
       at = query.find(kPlaceholder, at + kPlaceholder.size())) {
    params.emplace_back(local);
  }
  return db.query(replaceDateVal(query, "?"), params);
}

}  // namespace tandrel
