/*
 * Tests the flat file's path from JSON text to the current record: decoding, then validation with
 * its log lines, then migration. The helper legacy() parses and decodes the text, so cases are
 * written as JSON, and kFile and kDb hold shared keys to which a case adds its own. Migration
 * cases call migrateConfig straight on the decoded record, without validateConfig, so they also
 * reach inputs that validation would refuse. A LogCapture has to be created before the call whose
 * lines are examined.
 */
#include "config/legacy.h"

#include <gtest/gtest.h>

#include <string>

#include "config/readers.h"
#include "testing/log_capture.h"

namespace tandrel {

namespace {

// Uses EXPECT rather than ASSERT, since ASSERT returns without a value and would not build in a
// function that returns one. After a failed parse or decode it goes on with an empty tree or
// record, so the failure is reported and no missing value is read.
TandrelConfig legacy(const std::string& json) {
  auto tree = readJson(json);
  EXPECT_TRUE(tree.ok()) << tree.status().message();
  auto cfg = decodeLegacyConfig(tree.ok() ? tree.value() : ConfigNode());
  EXPECT_TRUE(cfg.ok()) << cfg.status().message();
  return cfg.ok() ? cfg.value() : TandrelConfig();
}

const std::string kFile =
    R"("Path":"/in","ProviderToken":"tok","DestinationId":"d","Endpoint":"dispatch")";
// A case may repeat a key from here to replace it: with "DatabaseHost":"" appended, the later,
// empty value is the one decoded, as the expected log line shows.
const std::string kDb =
    R"("ProviderToken":"tok","DestinationId":"d","Endpoint":"dispatch","DatabaseMode":true,)"
    R"("DatabaseName":"n","DatabaseUser":"u","DatabaseHost":"h")";

TEST(LegacyDecode, ReadsTopLevelKeysOnlyWithDefaultWorkers) {
  // Keys match whatever their letter case, and the text "3306" is accepted for an integer.
  // Endpoint sits inside Cloud, a section, so it must stay absent.
  auto c = legacy(
      R"({"path":"/in","PROVIDERTOKEN":"tok","Cloud":{"Endpoint":"avl"},"DatabasePort":"3306"})");
  EXPECT_EQ(c.Path, std::optional<std::string>("/in"));
  EXPECT_EQ(c.ProviderToken, std::optional<std::string>("tok"));
  EXPECT_FALSE(c.Endpoint);
  EXPECT_EQ(c.DatabasePort, std::optional<int64_t>(3306));
  EXPECT_EQ(c.Workers, std::optional<int64_t>(10));
  // An explicit 0 must survive: the default of 10 is for an absent key alone.
  EXPECT_EQ(legacy(R"({"Workers":0})").Workers, std::optional<int64_t>(0));

  // Calls the decoder directly, because legacy() would report the expected error as a failure.
  auto bad = decodeLegacyConfig(readJson(R"({"DatabaseMode":"maybe"})").value());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(), "'DatabaseMode': cannot parse \"maybe\" as a truth value");
}

TEST(LegacyValidate, AppliesTheChecksInOrderWithTheirLogLines) {
  struct Case {
    std::string json;
    bool valid;
    std::string logged;  // a piece of the last log line, or empty for none
  } cases[] = {
      {"{" + kFile + "}", true, ""},
      {R"({"Path":"","ProviderToken":"tok","Endpoint":"dispatch"})", true,
       ""},  // absent destination passes here
      {R"({"Path":"/in","Endpoint":"dispatch"})", false, ""},
      {R"({"Path":"/in","ProviderToken":"tok"})", false, ""},
      {R"({"Path":"/in","ProviderToken":"tok","Endpoint":"Dispatch"})", false, ""},
      {R"({"Path":"/in","ProviderToken":"","Endpoint":"dispatch"})", false, ""},
      {R"({"Path":"/in","ProviderToken":"t","DestinationId":"","Endpoint":"dispatch"})", false, ""},
      {R"({"ProviderToken":"tok","Endpoint":"dispatch"})", false, ""},  // no Path
      {"{" + kFile + R"(,"HTTPProxyURL":"http://proxy:3128"})", true, "Using HTTP proxy"},
      {"{" + kFile + R"(,"HTTPProxyURL":"http://proxy:31x8"})", false, "Unable to use HTTP proxy"},
      {R"({"Path":"/in","ProviderToken":"t","Endpoint":"avl","AvlIdField":"i","AvlLatitudeField":"a"})",
       false, ""},
      // file mode never carries positions
      {R"({"Path":"/in","ProviderToken":"t","Endpoint":"avl","AvlIdField":"i","AvlLatitudeField":"a","AvlLongitudeField":"o"})",
       false, ""},
      {"{" + kDb + R"(,"DatabaseTable":"t","DatabaseDateCol":"c"})", false,
       "Database type required for database mode"},
      {"{" + kDb +
           R"(,"DatabaseType":"mysql","DatabaseHost":"","DatabaseTable":"t","DatabaseDateCol":"c"})",
       false, "ODBC connection string required in database hostname configuration field."},
      {"{" + kDb + R"(,"DatabaseType":"mysql","DatabaseTable":"t"})", false,
       "Invalid database configuration (name, user, and table/date columns or custom query are required)"},
      {"{" + kDb + R"(,"DatabaseType":"mysql","DatabaseTable":"t","DatabaseDateCol":"c"})", true,
       ""},
      {"{" + kDb +
           R"(,"DatabaseType":"mssql","DatabaseQuery":"SELECT * FROM t WHERE updated >= @DateVal"})",
       true, ""},
      {"{" + kDb +
           R"(,"DatabaseType":"mssql","DatabaseQuery":"SELECT * FROM t WHERE  dbo.t.x>@DateVal AND y"})",
       true, ""},
      {"{" + kDb +
           R"(,"DatabaseType":"mssql","DatabaseQuery":"SELECT * FROM t where updated >= @DateVal"})",
       false, "Custom query is missing WHERE clause. See the README for details."},
      {"{" + kDb +
           R"(,"DatabaseType":"mssql","DatabaseQuery":"SELECT * FROM t WHERE updated = @DateVal"})",
       false, "Custom query is missing WHERE clause."},
      {"{" + kDb + R"(,"DatabaseType":"mysql-nowhere","DatabaseQuery":"SELECT * FROM t"})", true,
       ""},
      {"{" + kDb + R"(,"DatabaseType":"odbc","DatabaseQuery":"SELECT * FROM t"})", true, ""},
      {"{" + kDb + R"(,"DatabaseType":"postgres","DatabaseTable":"t","DatabaseDateCol":"c"})",
       false, ""},
      {"{" + kDb +
           R"(,"DatabaseType":"mysql","DatabaseUser":"","DatabaseTable":"t","DatabaseDateCol":"c"})",
       false, ""},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, made before the record is decoded, keeps one case's lines out
    // of the next.
    LogCapture log;
    EXPECT_EQ(validateConfig(legacy(c.json)), c.valid) << c.json;
    auto lines = log.lines();
    if (c.logged.empty()) {
      EXPECT_TRUE(lines.empty()) << c.json << ": " << (lines.empty() ? "" : lines.back());
    } else {
      // Guards the back() below, which is undefined on an empty container; failing here also ends
      // the remaining cases.
      ASSERT_FALSE(lines.empty()) << c.json;
      // The text is looked for in the last line, since a bad proxy logs two: "Using HTTP proxy",
      // then the refusal.
      EXPECT_NE(lines.back().find(c.logged), std::string::npos) << lines.back();
    }
  }
}

TEST(LegacyMigrate, FileModeKeepsWhatWasGiven) {
  LogCapture log;
  // A known server is given so that migration has nothing to log, which the last check of this
  // test relies on.
  auto m =
      migrateConfig(legacy("{" + kFile + R"(,"Server":")" + std::string(kDevelopmentCloudHost) +
                           R"(","NoScan":true,"Keep":true,"LogFile":"","IgnoreSSLErrors":false})"));
  ASSERT_TRUE(m.ok()) << m.status().message();
  const auto& n = m.value();
  EXPECT_EQ(n.Mode, "file");
  EXPECT_EQ(n.Workers, 10);
  EXPECT_EQ(n.Cloud.Server, kDevelopmentCloudHost);
  EXPECT_EQ(n.Cloud.Endpoint, "dispatch");
  // An explicit false is carried over as false, not dropped as unset.
  EXPECT_EQ(n.Cloud.IgnoreSSLErrors, std::optional<bool>(false));
  EXPECT_FALSE(n.LogFile);
  ASSERT_TRUE(n.Files);
  EXPECT_EQ(n.Files->Path, "/in");
  EXPECT_FALSE(n.Files->ProcessingPath);
  // Unlike Keep and NoScan, which fall back to false, a missing ProcessingCopy stays absent.
  EXPECT_FALSE(n.Files->ProcessingCopy);
  EXPECT_TRUE(n.Files->Keep);
  EXPECT_TRUE(n.Files->NoScan);
  EXPECT_FALSE(n.Database || n.Flex || n.Avl);
  EXPECT_TRUE(log.lines().empty());
}

TEST(LegacyMigrate, UnknownOrMissingServerBecomesTheProductionHost) {
  for (const std::string& server : {std::string(R"(,"Server":"api.example.org")"), std::string()}) {
    LogCapture log;
    auto m = migrateConfig(legacy("{" + kFile + server + "}"));
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.value().Cloud.Server, kProductionCloudHost);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(
                  std::string("Configuration migration - defaulting invalid server to `") +
                  kProductionCloudHost + "`"),
              std::string::npos)
        << log.lines()[0];
  }
}

TEST(LegacyMigrate, NeedsTokenAndDestinationForBothEndpoints) {
  LogCapture log;
  for (const char* json : {R"({"ProviderToken":"t","Endpoint":"avl"})", R"({"DestinationId":"d"})",
                           R"({"ProviderToken":"t","DestinationId":"","Endpoint":"dispatch"})"}) {
    auto m = migrateConfig(legacy(json));
    ASSERT_FALSE(m.ok()) << json;
    EXPECT_EQ(m.status().message(), "missing provider token and/or destination ID");
  }
  // A negative count becomes 0, and neither Path nor Endpoint is needed for the migration to
  // succeed.
  EXPECT_EQ(migrateConfig(legacy(R"({"ProviderToken":"t","DestinationId":"d","Workers":-2})"))
                .value()
                .Workers,
            0);
}

TEST(LegacyMigrate, AvlColumnsMakeAnAvlSection) {
  auto m = migrateConfig(
      legacy(R"({"ProviderToken":"t","DestinationId":"d","Endpoint":"avl","AvlIdField":"id",
      "AvlLatitudeField":"lat","AvlLongitudeField":"lon","AvlSpeedField":"","AvlCoordinateFormat":"redalert"})"));
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(m.value().Avl);
  EXPECT_EQ(m.value().Avl->IdField, "id");
  EXPECT_EQ(m.value().Avl->LongitudeField, "lon");
  // Empty and missing optional columns end alike, as absent fields.
  EXPECT_FALSE(m.value().Avl->SpeedField);
  EXPECT_FALSE(m.value().Avl->AltitudeField);
  EXPECT_EQ(m.value().Avl->CoordinateFormat, std::optional<std::string>("redalert"));

  // Started after the first migration, so that only the second one's lines are counted. That one
  // also logs the defaulted server, hence the search by text below instead of a total.
  LogCapture log;
  auto partial = migrateConfig(
      legacy(R"({"ProviderToken":"t","DestinationId":"d","Endpoint":"avl","AvlIdField":"id"})"));
  // The lost section does not fail the migration; only the error line tells of it.
  ASSERT_TRUE(partial.ok());
  EXPECT_FALSE(partial.value().Avl);
  ASSERT_EQ(
      log.matching(
             "Unable to fully migrate configuration - Endpoint set to `avl` but ID, Latitude or "
             "Longitude setting(s) are empty")
          .size(),
      1u);
  EXPECT_TRUE(LogCapture::atLevel(log.matching("Unable to fully migrate")[0], tlog::Level::Error));
}

TEST(LegacyMigrate, DatabaseModeBuildsTheDatabaseSection) {
  LogCapture log;
  // auto copies the record out of the temporary Result, so the reference d below stays valid.
  auto simple =
      migrateConfig(
          legacy("{" + kDb + R"(,"DatabaseType":"mysql","DatabasePassword":"pw","DatabasePort":0,
      "DatabaseTable":"calls","DatabaseDateCol":"updated","DatabaseTimeOffset":-60,"Path":"/ignored"})"))
          .value();
  EXPECT_EQ(simple.Mode, "database");
  // Path is present in the file but must not produce a Files section in database mode.
  EXPECT_FALSE(simple.Files);
  ASSERT_TRUE(simple.Database);
  const auto& d = *simple.Database;
  EXPECT_EQ(d.Type, "mysql");
  EXPECT_EQ(d.Host, std::optional<std::string>("h"));
  EXPECT_EQ(d.User, std::optional<std::string>("u"));
  EXPECT_EQ(d.Password, std::optional<std::string>("pw"));
  EXPECT_EQ(d.DatabaseName, std::optional<std::string>("n"));
  // Port 0 counts as not given.
  EXPECT_FALSE(d.Port);
  EXPECT_FALSE(d.OdbcUri);
  EXPECT_EQ(d.QueryMode, std::optional<std::string>("simple"));
  EXPECT_EQ(d.Table, std::optional<std::string>("calls"));
  EXPECT_EQ(d.DateCol, std::optional<std::string>("updated"));
  EXPECT_FALSE(d.Query);
  EXPECT_EQ(d.TimeOffset, std::optional<int64_t>(-60));
  EXPECT_EQ(d.PollingInterval, 5);

  // No date column is given, so the query is taken and the query mode is custom; the positive port
  // and interval pass unchanged.
  auto custom = migrateConfig(legacy("{" + kDb +
                                     R"(,"DatabaseType":"mssql-nowhere","DatabaseQuery":"SELECT 1",
      "DatabasePort":1433,"DatabasePollingInterval":30})"))
                    .value();
  EXPECT_EQ(custom.Database->Type, "mssql-nowhere");
  EXPECT_EQ(custom.Database->QueryMode, std::optional<std::string>("custom"));
  EXPECT_EQ(custom.Database->Query, std::optional<std::string>("SELECT 1"));
  EXPECT_EQ(custom.Database->Port, std::optional<int64_t>(1433));
  EXPECT_EQ(custom.Database->PollingInterval, 30);

  // kDb supplies a user and a name, yet for odbc the connection string alone is carried over, in
  // OdbcUri instead of Host.
  auto odbc =
      migrateConfig(legacy("{" + kDb + R"(,"DatabaseType":"odbc","DatabaseHost":"DSN=calls;PWD=x",
      "DatabaseQuery":"SELECT 1"})"))
          .value();
  EXPECT_EQ(odbc.Database->OdbcUri, std::optional<std::string>("DSN=calls;PWD=x"));
  EXPECT_FALSE(odbc.Database->Host);
  EXPECT_FALSE(odbc.Database->User);
  EXPECT_FALSE(odbc.Database->DatabaseName);
}

}  // namespace

}  // namespace tandrel
