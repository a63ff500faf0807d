/*
 * Checks which queries the settings select and what each kind of database receives when one runs.
 * Selection and text replacement are tested on plain values, with temporary files for the file
 * mode. The ODBC path runs against a real SQLite file, while the MySQL and SQL Server paths end in
 * a RecordingClient that keeps the text and parameters. Fixed time zones make the expected clock
 * readings exact.
 */
#include "database/queries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "testing/log_capture.h"
#include "testing/sqlite_file.h"
#include "testing/temp_dir.h"
#include "testing/time_zone.h"

namespace tandrel {

namespace {

// Leaves QueryMode and the settings that go with it unset, so each test adds just what its case
// needs.
TandrelConfigNew databaseConfig(std::string type) {
  TandrelConfigNew cfg;
  cfg.Mode = "database";
  cfg.Database.emplace();
  cfg.Database->Type = std::move(type);
  return cfg;
}

}  // namespace

TEST(Queries, SelectionByMode) {
  auto cfg = databaseConfig("mysql");
  cfg.Database->QueryMode = "simple";
  cfg.Database->Table = "Calls";
  cfg.Database->DateCol = "Created";
  EXPECT_EQ(selectQueries(cfg).value(),
            std::vector<std::string>{"SELECT * FROM Calls WHERE Created > @DateVal"});
  cfg.Database->QueryMode = "Custom";  // letter case counts: the simple query
  cfg.Database->Query = "SELECT 1";
  EXPECT_EQ(selectQueries(cfg).value(),
            std::vector<std::string>{"SELECT * FROM Calls WHERE Created > @DateVal"});
  cfg.Database->QueryMode = "custom";
  EXPECT_EQ(selectQueries(cfg).value(), std::vector<std::string>{"SELECT 1"});

  TempDirectory dir("queries_test");
  // b.sql is written first, so the expected order follows the file names and not the order of
  // creation. The newline at the end of a.sql is kept.
  std::ofstream(dir.file("b.sql")) << "SELECT 'b'";
  std::ofstream(dir.file("a.sql")) << "SELECT 'a'\n";
  cfg.Database->QueryMode = "file";
  cfg.Database->QueryDirectory = dir.path();
  EXPECT_EQ(selectQueries(cfg).value(), (std::vector<std::string>{"SELECT 'a'\n", "SELECT 'b'"}));
}

TEST(Queries, MissingSettingsAndQueryFilesAreTheFatalLines) {
  TempDirectory dir("queries_test");
  const std::string& empty = dir.path();
  struct Case {
    std::optional<std::string> mode, dir, query;
    const char* line;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt,
       "\\[ERROR - 34\\] Undefined query mode, unable to start up in database mode"},
      {"file", std::nullopt, std::nullopt,
       "\\[ERROR - 35\\] Undefined query directory but set to file mode"},
      {"file", empty + "/absent", std::nullopt,
       "\\[ERROR - 32\\] Unable to read query files from specified directory: open .*/absent: no such file"},
      {"file", empty, std::nullopt,
       "\\[ERROR - 33\\] No query files parsed from specified directory. Nothing to run"},
      {"custom", std::nullopt, std::nullopt,
       "\\[ERROR - 36\\] Undefined query but set to run custom query"},
  };
  // Each case stops at the first thing it lacks. The messages are matched as regular expressions
  // so that ".*" can stand for the temporary directory's path, which is why the brackets are
  // escaped.
  for (auto& c : cases) {
    auto cfg = databaseConfig("mysql");
    cfg.Database->QueryMode = c.mode;
    cfg.Database->QueryDirectory = c.dir;
    cfg.Database->Query = c.query;
    auto selected = selectQueries(cfg);
    ASSERT_FALSE(selected.ok()) << c.line;
    EXPECT_THAT(selected.status().message(), testing::ContainsRegex(c.line));
  }
}

// A match needs the same letter case but no word end after it, so "@DateValue" becomes "Xue" and
// "@dateval" stays.
TEST(Queries, PlaceholderIsReplacedAsPlainText) {
  EXPECT_EQ(replaceDateVal("a > @DateVal AND '@DateVal' -- @DateValue @dateval", "X"),
            "a > X AND 'X' -- Xue @dateval");
  EXPECT_EQ(replaceDateVal("no placeholder", "X"), "no placeholder");
}

// One instant printed in two zones: 19:14:15 in UTC is 13:14:15 in Chicago, six hours behind in
// February.
TEST(Queries, ReferenceTimeText) {
  ScopedTimeZone zone("America/Chicago");
  EXPECT_EQ(referenceTimeText(1709234055), "2024-02-29 13:14:15 -0600 CST");
  zone.set("UTC");
  EXPECT_EQ(referenceTimeText(1709234055), "2024-02-29 19:14:15 +0000 UTC");
}

TEST(Queries, OdbcGetsTheReferenceTimeAtEveryPlaceholder) {
  SqliteFile file;
  file.exec({"CREATE TABLE calls (id INTEGER, created TIMESTAMP)"});
  // Local clock readings, as the relay passes them.
  time_t ref = 1709234055;
  struct tm tm {};
  localtime_r(&ref, &tm);
  char before[32], after[32];
  // The rows lie one second on either side of the reference time, so the strict comparison lets
  // only row 2, the later one, through.
  time_t b = ref - 1, a = ref + 1;
  // localtime_r returns the address of tm, and strftime reads it before the next call fills it
  // again, so one tm serves both texts.
  strftime(before, sizeof before, "%Y-%m-%d %H:%M:%S", localtime_r(&b, &tm));
  strftime(after, sizeof after, "%Y-%m-%d %H:%M:%S", localtime_r(&a, &tm));
  file.exec({std::string("INSERT INTO calls VALUES (1, '") + before + "')",
             std::string("INSERT INTO calls VALUES (2, '") + after + "')"});

  auto cfg = databaseConfig("odbc");
  cfg.Database->OdbcUri = file.connectionString();
  auto db = openOdbc(*cfg.Database->OdbcUri);
  ASSERT_TRUE(db.ok());
  LogCapture log;
  // Each placeholder becomes its own marker, so this query needs the time bound twice before it
  // can run.
  auto rows = runQuery(cfg, "SELECT id FROM calls WHERE created > @DateVal AND created > @DateVal",
                       *db.value(), ref);
  ASSERT_TRUE(rows.ok()) << rows.status().message();
  std::vector<std::string> values;
  ASSERT_TRUE(rows.value()->next());
  ASSERT_TRUE(rows.value()->read(values).ok());
  EXPECT_EQ(values, std::vector<std::string>{"2"});
  EXPECT_FALSE(rows.value()->next());
  EXPECT_EQ(
      log.matching(
             "Executing query SELECT id FROM calls WHERE created > @DateVal AND created > @DateVal - " +
             referenceTimeText(ref))
          .size(),
      1u);
}

namespace {

// Records what a query would send; SQL Server cannot run here, and the
// text MySQL receives is the point of the test.
struct RecordingClient : SqlClient {
  std::string text;
  std::vector<SqlParam> params;
  Status verify() override { return Status(); }
  Result<std::unique_ptr<SqlRows>> query(const std::string& t,
                                         const std::vector<SqlParam>& p) override {
    text = t;
    params = p;
    // The error spares the client from building rows. The test ignores the result and looks only
    // at what was recorded.
    return Status::Error("recorded");
  }
};

}  // namespace

TEST(Queries, MysqlAndSqlServerGetTheLocalClockReading) {
  ScopedTimeZone zone("America/Chicago");
  // The second placeholder stands inside quotes and a longer word, to show that text replacement
  // takes account of neither.
  const std::string query = "SELECT * FROM t WHERE a > @DateVal OR '@DateValue' = b";

  // This type takes the MySQL path too, as the expected text shows: the time is written into the
  // query and no parameter is passed.
  RecordingClient mysql;
  (void)runQuery(databaseConfig("mysql-nowhere"), query, mysql, 1709234055);
  EXPECT_EQ(mysql.text,
            "SELECT * FROM t WHERE a > '2024-02-29 13:14:15' OR ''2024-02-29 13:14:15'ue' = b");
  EXPECT_TRUE(mysql.params.empty());

  RecordingClient mssql;
  (void)runQuery(databaseConfig("mssql"), query, mssql, 1709234055);
  EXPECT_EQ(mssql.text, "EXEC sp_executesql ?, N'@DateVal datetime', ?");
  // The query travels as the first parameter with its placeholders untouched. The time follows
  // once, although the query uses it twice, because it is passed by name.
  ASSERT_EQ(mssql.params.size(), 2u);
  EXPECT_EQ(std::get<std::string>(mssql.params[0]), query);
  auto t = std::get<SqlTimestamp>(mssql.params[1]);
  // Year and month are calendar values here, already shifted from the 124 and 1 that struct tm
  // holds.
  EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second}),
            std::vector<int>({2024, 2, 29, 13, 14, 15}));

  RecordingClient odbc;
  (void)runQuery(databaseConfig("odbc"), query, odbc, 1709234055);
  EXPECT_EQ(odbc.text, "SELECT * FROM t WHERE a > ? OR '?ue' = b");
  // One value for each of the two markers, since ODBC binds by position.
  EXPECT_EQ(odbc.params.size(), 2u);
}

}  // namespace tandrel
