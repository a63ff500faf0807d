/*
 * Logs in to the configured database, runs each selected query and reports the columns it returns.
 * checkDatabase opens and verifies the connection, selects the queries and hands them one by one
 * to checkQuery, which reads at most one row. Failures in connecting or selecting end the group,
 * while a failed query leaves the others to run. The name of the step in progress is shared with
 * the callback that ends the process when the driver does not answer.
 */
#include <cstdlib>
#include <ctime>

#include "ctl/checks.h"
#include "database/connection.h"
#include "database/queries.h"
#include "database/rows.h"
#include "delivery/cloud.h"

namespace tandrel {

namespace {

const char* kConnectRemedy =
    "check Database.Type, Host, Port, User, Password and DatabaseName (or OdbcUri), and that "
    "the server runs and lets this host log in";
const char* kQueryRemedy =
    "mend the query (Database.Query, the files of Database.QueryDirectory, or Table and "
    "DateCol) and try it on the server by hand";

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The AVL columns as the relay looks them up in each row: a configured
// column the query does not return stops database mode.
Status checkAvlColumns(const TandrelConfigNew& cfg, const std::vector<std::string>& columns,
                       const std::vector<std::string>& row) {
  // Without a row, one empty value per column takes its place, so the column names can be looked
  // up even when the last hour brought nothing.
  const std::vector<std::string> values =
      row.empty() ? std::vector<std::string>(columns.size()) : row;
  auto built = buildAvlWorkerData(*cfg.Avl, RowLayout(columns), values);
  return built.status();
}

CheckLine checkQuery(const TandrelConfigNew& cfg, SqlClient& db, const std::string& query,
                     const std::string& name) {
  const time_t hourAgo = std::time(nullptr) - 3600;
  auto rows = runQuery(cfg, query, db, hourAgo);
  if (!rows.ok()) return failed(name, rows.status().message(), kQueryRemedy);
  SqlRows& result = *rows.value();
  std::vector<std::string> row;
  const bool one = result.next() && result.read(row).ok();
  // Copied before close(), because the names are still needed afterwards for the detail and the
  // Avl lookup. A failing close() fails the query even if a row was read.
  const std::vector<std::string> columns = result.columns();
  if (Status closed = result.close(); !closed.ok()) {
    return failed(name, closed.message(), kQueryRemedy);
  }
  std::string detail =
      "columns " + joined(columns) + (one ? "; a row read" : "; no row in the last hour");
  // The Avl columns matter only when deliveries go to the Avl endpoint; an Avl section alone does
  // not trigger the lookup.
  if (cfg.Avl && deliveryEndpoint(cfg.Cloud) == Endpoint::Avl) {
    if (Status avl = checkAvlColumns(cfg, columns, row); !avl.ok()) {
      return failed(name, avl.message(), "name the Avl columns as the query returns them");
    }
    detail += "; the Avl columns are there";
  }
  return passed(name, detail);
}

}  // namespace

void checkDatabase(const TandrelConfigNew& cfg, CheckReport& report) {
  // The callback holds this by reference. Each step must put its name here before it starts, or a
  // timeout would be reported under the name of the step before.
  std::string current = "database connection";
  // A driver that ignores its own time limits would hold the check for
  // ever: past the limit, the check ends here with its line.
  auto end = [&report, &current](const Ending& ending) {
    report.add(failed(current, "no answer within 10 s: " + ending.line,
                      "check that the database server runs and answers"));
    // std::_Exit does not return to the caller, so the report has to be finished here or the JSON
    // object would never be printed. The exit status 1 is the one a failed check gives.
    report.finish();
    std::_Exit(1);
  };
  auto db = openDatabase(cfg, end, SqlCallLimits{kCheckLimit, kCheckLimit});
  // verify() runs only when opening succeeded; otherwise the error of opening is taken, and both
  // kinds of failure share one line and remedy.
  Status connected = db.ok() ? db.value()->verify() : db.status();
  if (!connected.ok()) {
    report.add(failed(current, connected.message(), kConnectRemedy));
    return;
  }
  report.add(passed(current, databaseType(cfg) + ": connected and logged in"));
  auto queries = selectQueries(cfg);
  if (!queries.ok()) {
    report.add(failed("database queries", queries.status().message(), kQueryRemedy));
    return;
  }
  for (size_t i = 0; i < queries.value().size(); ++i) {
    current = "database query " + std::to_string(i + 1);
    report.add(checkQuery(cfg, *db.value(), queries.value()[i], current));
  }
}

}  // namespace tandrel
