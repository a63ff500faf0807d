/*
 * Checks readCommandLine from outside, by the record it returns and the text it writes to standard
 * output. Two helpers put the program name before a test's arguments, capture standard output
 * during the call and hand back what was printed. The mode runs through the expectations: a path
 * option gives the file mode, its absence the database mode, and asking for both is refused. The
 * expected usage texts are joined from a usage line for the mode, a shared middle and the mode's
 * own options. They are compared whole only when the build has the default production host.
 */
#include "config/cmdline.h"

#include <gtest/gtest.h>

#include "config/dump.h"

namespace tandrel {

namespace {

// The help flag of CommandLine is not carried over, so a test that needs it goes through
// helpOutput instead.
struct Outcome {
  std::optional<TandrelConfigNew> cfg;
  std::string out;
};

// The list is taken by value because the program name is put in front of it; callers give only the
// arguments that follow the name.
Outcome run(std::vector<std::string> args) {
  args.insert(args.begin(), "dispatch-tandrel");
  // googletest allows one capture of standard output at a time, and GetCapturedStdout ends it. A
  // return between the two calls would leave the capture open and break the next test that starts
  // one.
  testing::internal::CaptureStdout();
  auto cfg = readCommandLine(args).config;
  return {cfg, testing::internal::GetCapturedStdout()};
}

// The usage line of each mode, then the part both share (description and
// common options), then the options of each mode.
const std::string kFileUsageLine =
    R"(usage: dispatch-tandrel [-h|--help] [--Workers <integer>] [-l|--log-file
                        "<value>"] -t|--provider-token "<value>" [-e|--endpoint
                        "<value>"] [--Server "<value>"]
                        [--disable-ssl-verification] [-d|--destination-id
                        "<value>"] [-p|--path "<value>"] [-b|--database-mode]
                        [--processing "<value>"] [--processing-copy] [--Keep]
                        [--no-scan])";

// Same as the file mode's line up to --database-mode. Options without square brackets are
// required: besides the token these are --db-type, --query-mode, --db-host and --query-dir, which
// is why kDbBase supplies them.
const std::string kDatabaseUsageLine =
    R"(usage: dispatch-tandrel [-h|--help] [--Workers <integer>] [-l|--log-file
                        "<value>"] -t|--provider-token "<value>" [-e|--endpoint
                        "<value>"] [--Server "<value>"]
                        [--disable-ssl-verification] [-d|--destination-id
                        "<value>"] [-p|--path "<value>"] [-b|--database-mode]
                        --db-type "<value>" [--db-polling-interval <integer>]
                        --query-mode "<value>" --db-host "<value>" [--db-port
                        <integer>] [--db-name "<value>"] [--db-table "<value>"]
                        [--db-user "<value>"] [--db-password "<value>"]
                        [--db-date-col "<value>"] [--db-query "<value>"]
                        --query-dir "<value>" [--db-time-offset <integer>])";

// The raw string opens with the newline that ends the usage line and closes right after the
// newline of its last option, so the mode's own options continue the same list. The version is
// written out, so the whole-text tests also depend on it.
const std::string kSharedPart = R"(

                        Watch for new files in a directory and send them to a
                        Varnel HTTPS Server.  Version: v2.3.0

Arguments:

  -h  --help                      Print help information
      --Workers                   Number of worker threads. Default: 10
  -l  --log-file                  Logfile name
  -t  --provider-token            Provider token (provided by Varnel)
  -e  --endpoint                  Endpoint to report data to (either 'avl' or
                                  'dispatch', for AVL data or call data,
                                  respectively). Default: dispatch
      --Server                    Varnel destination. Change only if instructed
                                  to by Varnel support. Default: api.varnel.com
      --disable-ssl-verification  Disable SSL certificate verification
  -d  --destination-id            Destination ID (provided by Varnel)
  -p  --path                      The Path to monitor
  -b  --database-mode             Enable database mode, which watches a
                                  database table instead of a directory.
)";

// The two newlines at the end are the text's own and the one added when it is printed; the error
// table relies on the same ending.
const std::string kFileUsage =
    kFileUsageLine + kSharedPart +
    R"(      --processing                Path to move/copy files to for processing.
                                  Default: processing
      --processing-copy           Copy, rather than move, files for processing.
                                  Default: false
      --Keep                      Leave files at the monitor Path in place
      --no-scan                   Do not scan the monitored directory for
                                  existing files on startup

)";

const std::string kDatabaseUsage =
    kDatabaseUsageLine + kSharedPart +
    R"(      --db-type                   Database type (either 'mssql', 'mysql', or
                                  'odbc')
      --db-polling-interval       How often to re-query the database table.
                                  Default: 5
      --query-mode                Database query mode (either 'simple',
                                  'custom', or 'file')
      --db-host                   Database hostname
      --db-port                   Database port
      --db-name                   Database to watch
      --db-table                  Database table to watch
      --db-user                   Database username to log in as
      --db-password               Database password to log in with
      --db-date-col               Column (datetime) in the specified database
                                  table to use for determining the polling
                                  interval
      --db-query                  Database query to execute
      --query-dir                 Database query directory, full or relative
                                  path
      --db-time-offset            Time offset of the database server from true
                                  time. Verify with https://time.is. Default: 0

)";

// The usage texts as printed (the text and a newline). They show the default production host; its
// length decides some of the wrapping.
bool defaultHost() { return std::string(kProductionCloudHost) == "api.varnel.com"; }

// The smallest accepted file mode line. The destination is needed because the endpoint defaults to
// dispatch; with avl it may be left out.
const std::vector<std::string> kFileBase = {"-t", "tok", "-d", "dest", "-p", "/in"};
// Has no -b on purpose: without a path option the database mode is chosen anyway.
const std::vector<std::string> kDbBase = {"-t",        "tok",   "-d",           "dest",
                                          "--db-type", "mysql", "--query-mode", "simple",
                                          "--db-host", "db",    "--query-dir",  "q"};

// Works on a copy of the first list, so the shared base lists stay unchanged from one test to the
// next.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// -h prints the usage and asks start-up to end, with no record.
std::string helpOutput(std::vector<std::string> args) {
  args.insert(args.begin(), "dispatch-tandrel");
  testing::internal::CaptureStdout();
  CommandLine line = readCommandLine(args);
  std::string out = testing::internal::GetCapturedStdout();
  // Checked after the capture has ended, so that a failure report reaches the console and not the
  // captured text. EXPECT is used because the ASSERT macros need a function that returns void.
  EXPECT_TRUE(line.help);
  EXPECT_FALSE(line.config);
  return out;
}

}  // namespace

// Success prints nothing, hence the empty output. The server is compared with the build's
// constant, so this test holds for another production host too. The dump shows the token as
// asterisks, which is why the token is checked on the record itself.
TEST(CommandLine, MinimalFileModeTakesTheDefaults) {
  auto r = run(kFileBase);
  ASSERT_TRUE(r.cfg) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.cfg->Cloud.ProviderToken, "tok");
  EXPECT_EQ(r.cfg->Cloud.Server, kProductionCloudHost);
  std::string server = kProductionCloudHost;
  EXPECT_EQ(configDump(*r.cfg),
            R"({"Mode":"file","Workers":10,"Verbose":false,"LogFile":null,)"
            R"("Cloud":{"ProviderToken":"****","DestinationId":"dest","Server":")" +
                server +
                R"(","Endpoint":"dispatch","HTTPProxyURL":null,"IgnoreSSLErrors":false},)"
                R"("Files":{"Path":"/in","ProcessingPath":"processing","ProcessingCopy":false,)"
                R"("Keep":false,"NoScan":false,"AllowCreates":false},)"
                R"("Database":null,"Flex":null,"Avl":null})");
}

// Mixes the accepted spellings: a value after an equals sign for a long option (--Workers=3) and a
// short one (-d=dest), and a value as the next argument (-l relay.log). Verbose, HTTPProxyURL and
// AllowCreates have no option in the usage text, so they keep false, null and false.
TEST(CommandLine, EveryFileModeOptionFillsItsField) {
  auto r = run({"--Workers=3", "-l", "relay.log", "--provider-token=tok", "-e", "avl", "--Server",
                "localhost:1", "--disable-ssl-verification", "-d=dest", "--path", "/in",
                "--processing", "/proc", "--processing-copy", "--Keep", "--no-scan"});
  ASSERT_TRUE(r.cfg) << r.out;
  EXPECT_EQ(configDump(*r.cfg),
            R"({"Mode":"file","Workers":3,"Verbose":false,"LogFile":"relay.log",)"
            R"("Cloud":{"ProviderToken":"****","DestinationId":"dest","Server":"localhost:1",)"
            R"("Endpoint":"avl","HTTPProxyURL":null,"IgnoreSSLErrors":true},)"
            R"("Files":{"Path":"/in","ProcessingPath":"/proc","ProcessingCopy":true,)"
            R"("Keep":true,"NoScan":true,"AllowCreates":false},)"
            R"("Database":null,"Flex":null,"Avl":null})");
}

// The counterpart of the "[-d|--destination-id] is required" cases below: only the endpoint
// differs. The missing destination stays absent and does not become an empty text.
TEST(CommandLine, AvlEndpointNeedsNoDestination) {
  auto r = run({"-t", "tok", "-e", "avl", "-p", "/in"});
  ASSERT_TRUE(r.cfg) << r.out;
  EXPECT_EQ(r.cfg->Cloud.Endpoint, "avl");
  EXPECT_FALSE(r.cfg->Cloud.DestinationId);
}

// An omitted option with a default gets it (5 for the polling interval, 0 for the time offset);
// one without a default must stay absent, so that later code can tell it from an empty value.
TEST(CommandLine, DatabaseModeLeavesOmittedOptionsAbsent) {
  auto r = run(kDbBase);
  ASSERT_TRUE(r.cfg) << r.out;
  EXPECT_EQ(r.cfg->Mode, "database");
  EXPECT_FALSE(r.cfg->Files);
  ASSERT_TRUE(r.cfg->Database);
  const auto& db = *r.cfg->Database;
  EXPECT_EQ(db.Type, "mysql");
  EXPECT_EQ(db.PollingInterval, 5);
  EXPECT_EQ(db.TimeOffset, 0);
  EXPECT_EQ(db.Host, "db");
  EXPECT_EQ(db.QueryMode, "simple");
  EXPECT_EQ(db.QueryDirectory, "q");
  // A braced list needs one element type, so the text fields are checked here and the numeric Port
  // on its own below.
  for (const auto& absent :
       {db.User, db.Password, db.DatabaseName, db.Table, db.DateCol, db.Query, db.OdbcUri}) {
    EXPECT_FALSE(absent);
  }
  EXPECT_FALSE(db.Port);
}

// Three values are chosen to trip a careless parser: the password -pw=x begins like -p but must
// neither be read as an option nor select the file mode, the offset -3600 begins with a dash, and
// the query holds a second equals sign, so only the first one separates name from value.
TEST(CommandLine, EveryDatabaseOptionFillsItsField) {
  auto r = run(plus(
      kDbBase, {"-b", "--db-polling-interval", "30", "--db-port", "3306", "--db-name", "cad",
                "--db-table", "calls", "--db-user", "u", "--db-password", "-pw=x", "--db-date-col",
                "at", "--db-query=SELECT a FROM b WHERE c=1", "--db-time-offset", "-3600"}));
  ASSERT_TRUE(r.cfg) << r.out;
  const auto& db = *r.cfg->Database;
  EXPECT_EQ(db.PollingInterval, 30);
  EXPECT_EQ(db.Port, 3306);
  EXPECT_EQ(db.DatabaseName, "cad");
  EXPECT_EQ(db.Table, "calls");
  EXPECT_EQ(db.User, "u");
  EXPECT_EQ(db.Password, "-pw=x");
  EXPECT_EQ(db.DateCol, "at");
  EXPECT_EQ(db.Query, "SELECT a FROM b WHERE c=1");
  EXPECT_EQ(db.TimeOffset, -3600);
}

// One message is expected even when several things are wrong: with "--db-port x -t tok" both the
// port and the missing --db-type are at fault, and only --db-type, declared earlier, is named. An
// empty destination counts as a missing one, and "--provider-token=" as an option without its
// argument.
TEST(CommandLine, ErrorsPrintTheMessageThenTheUsageOfTheMode) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
    // Which usage text must follow the message. An empty command line has no path option, so it
    // gets the database text.
    bool fileMode;
  } cases[] = {
      {{}, "[-t|--provider-token] is required", false},
      {{"-t", "tok", "-p", "/in"}, "[-d|--destination-id] is required", true},
      {{"-t", "tok", "-d", "", "-p", "/in"}, "[-d|--destination-id] is required", true},
      {plus(kFileBase, {"--Workers", "many"}), "[--Workers] bad integer value [many]", true},
      {plus(kDbBase, {"--db-port", "33o6"}), "[--db-port] bad integer value [33o6]", false},
      {{"-t", "tok", "-d", "d", "--db-type", "mssql", "--query-mode", "custom", "--db-host", "h"},
       "[--query-dir] is required",
       false},
      {{"-p", "/in", "-d", "d", "-t"}, "not enough arguments for -t|--provider-token", true},
      {{"-p", "/in", "-d", "d", "--provider-token="},
       "not enough arguments for -t|--provider-token",
       true},
      {{"-t", "-d", "d", "-p", "/in"}, "[-t|--provider-token] must be followed by a string", true},
      {plus(kFileBase, {"--Workers", "--Keep"}), "[--Workers] must be followed by an integer",
       true},
      {plus(kFileBase, {"--provider-token", "again"}),
       "[-t|--provider-token] can only be present once", true},
      {plus(kFileBase, {"--Keep", "--Keep"}), "[--Keep] can only be present once", true},
      {{"-tt", "tok", "-d", "d", "-p", "/in"},
       "[-t|--provider-token] argument: The parameter must follow",
       true},
      {{"-tp", "tok", "-d", "d"},
       "[-t|--provider-token] argument: The parameter must follow",
       true},
      {plus(kFileBase, {"extra", "--bogus", "--Keep=false"}),
       "unknown arguments extra --bogus --Keep=false", true},
      {plus(kDbBase, {"--no-scan"}), "unknown arguments --no-scan", false},
      // Problems are reported in the order the options are declared.
      {{"--db-port", "x", "-t", "tok"}, "[--db-type] is required", false},
      {{"-p", "/in", "--Workers", "x"}, "[--Workers] bad integer value [x]", true},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_FALSE(r.cfg) << c.message;
    // Taking in the newline and the start of the usage text proves that the message is the whole
    // first line, with nothing added after it.
    std::string head = std::string(c.message) + "\nusage: dispatch-tandrel ";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    // The space after the option name makes the search hit the entry in the usage text and not the
    // bracketed name in a message such as "[--db-type] is required".
    EXPECT_EQ(r.out.find("--processing ") != std::string::npos, c.fileMode) << c.message;
    EXPECT_EQ(r.out.find("--db-type ") != std::string::npos, !c.fileMode) << c.message;
    EXPECT_TRUE(r.out.ends_with("\n\n")) << c.message;
  }
}

TEST(CommandLine, UsageTextWholeForBothModes) {
  // A host name of another length would wrap differently, so the literal texts above could not
  // match.
  if (!defaultHost()) GTEST_SKIP() << "built with another production host";
  EXPECT_EQ(run({"-p", "/in"}).out, "[-t|--provider-token] is required\n" + kFileUsage);
  EXPECT_EQ(run({"-t", "tok", "--db-type", "mysql", "--query-mode", "simple", "--db-host", "db",
                 "--query-dir", "q"})
                .out,
            "[-d|--destination-id] is required\n" + kDatabaseUsage);
}

// The conflict is found in short, long and bundled spelling (-bp), and it comes before help: the
// second list holds -h and still gets the conflict message.
TEST(CommandLine, BothModesIsRefusedBeforeParsing) {
  // This is the entire output: unlike the parser's errors, the conflict is not followed by a usage
  // text.
  const char* conflict =
      "[ERROR - 05] Both operating modes were specified. Choose only one, either database mode "
      "or file watching mode.\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           plus(kFileBase, {"-b"}), {"--database-mode", "--path=/in", "-h"}, {"-bp", "/in"}}) {
    auto r = run(args);
    EXPECT_FALSE(r.cfg);
    EXPECT_EQ(r.out, conflict);
  }
}

// The value of --processing is -b=x. Were it taken for the database option, the line would be
// refused as asking for both modes, since -p is given too.
TEST(CommandLine, ValuesThatLookLikeModeOptionsDoNotChooseTheMode) {
  auto r = run({"-t", "tok", "-d", "d", "-p", "/in", "--processing", "-b=x"});
  ASSERT_TRUE(r.cfg) << r.out;
  EXPECT_EQ(r.cfg->Files->ProcessingPath, "-b=x");
}

// The output must equal the usage text exactly, so no message may come before it although the
// token is missing in these lines.
TEST(CommandLine, HelpPrintsTheUsageAndAsksToEnd) {
  if (!defaultHost()) GTEST_SKIP() << "built with another production host";
  EXPECT_EQ(helpOutput({"-p", "/in", "--help"}), kFileUsage);
  EXPECT_EQ(helpOutput({"-h"}), kDatabaseUsage);
  // Help wins over every other problem of the command line.
  EXPECT_EQ(helpOutput({"-t", "--Workers", "x", "bogus", "-h"}), kDatabaseUsage);
}

}  // namespace tandrel
