#include "config/cmdline.h"

#include "base/stdout.h"
#include "config/argparse.h"
#include "config/endpoint.h"
#include "config/error_texts.h"
#include "config/mode.h"

namespace tandrel {

namespace {

// Both is not a mode to run in: it marks the contradiction that readCommandLine refuses before it
// builds a parser.
enum class CmdMode { File, Database, Both };

constexpr const char* kTimeReference = "https://time.is";

ArgOption text(char shortName, std::string longName, std::string help, bool required = false) {
  return {shortName, std::move(longName), ArgKind::Text, std::nullopt, required, std::move(help)};
}

ArgOption flag(char shortName, std::string longName, std::string help) {
  return {shortName, std::move(longName), ArgKind::Flag, std::nullopt, false, std::move(help)};
}

// The type of the value must match the option's kind, since the accessors of ParsedArgs use
// std::get, which throws on another type.
ArgOption withDefault(ArgOption option, ArgValue value) {
  option.defaultValue = std::move(value);
  return option;
}

ArgOption integer(std::string longName, std::string help) {
  return {0, std::move(longName), ArgKind::Integer, std::nullopt, false, std::move(help)};
}

// An option whose default is its key's takes it from the record, which
// holds the defaults; --db-polling-interval and --db-time-offset have
// defaults of their own, for keys that have none.
void declareCommon(ArgParser& parser) {
  const TandrelConfigNew byDefault;
  auto& o = parser.options;
  o.push_back(withDefault(integer("Workers", "Number of worker threads"), byDefault.Workers));
  o.push_back(text('l', "log-file", "Logfile name"));
  o.push_back(text('t', "provider-token", "Provider token (provided by Varnel)", true));
  o.push_back(withDefault(text('e', "endpoint",
                               "Endpoint to report data to (either 'avl' or 'dispatch', for AVL "
                               "data or call data, respectively)"),
                          byDefault.Cloud.Endpoint));
  o.push_back(withDefault(
      text(0, "Server", "Varnel destination. Change only if instructed to by Varnel support"),
      byDefault.Cloud.Server));
  o.push_back(flag(0, "disable-ssl-verification", "Disable SSL certificate verification"));
  o.push_back(text('d', "destination-id", "Destination ID (provided by Varnel)"));
  o.push_back(text('p', "path", "The Path to monitor"));
  o.push_back(flag('b', "database-mode",
                   "Enable database mode, which watches a database table instead of a directory."));
}

void declareFileMode(ArgParser& parser) {
  const TandrelConfigFileMode byDefault;
  auto& o = parser.options;
  o.push_back(withDefault(text(0, "processing", "Path to move/copy files to for processing"),
                          *byDefault.ProcessingPath));
  o.push_back(
      withDefault(flag(0, "processing-copy", "Copy, rather than move, files for processing"),
                  *byDefault.ProcessingCopy));
  o.push_back(flag(0, "Keep", "Leave files at the monitor Path in place"));
  o.push_back(
      flag(0, "no-scan", "Do not scan the monitored directory for existing files on startup"));
}

void declareDatabaseMode(ArgParser& parser) {
  auto& o = parser.options;
  o.push_back(text(0, "db-type", "Database type (either 'mssql', 'mysql', or 'odbc')", true));
  o.push_back(
      withDefault(integer("db-polling-interval", "How often to re-query the database table"),
                  kCommandLinePollingInterval));
  o.push_back(
      text(0, "query-mode", "Database query mode (either 'simple', 'custom', or 'file')", true));
  o.push_back(text(0, "db-host", "Database hostname", true));
  o.push_back(integer("db-port", "Database port"));
  o.push_back(text(0, "db-name", "Database to watch"));
  o.push_back(text(0, "db-table", "Database table to watch"));
  o.push_back(text(0, "db-user", "Database username to log in as"));
  o.push_back(text(0, "db-password", "Database password to log in with"));
  o.push_back(text(0, "db-date-col",
                   "Column (datetime) in the specified database table to use for determining the "
                   "polling interval"));
  o.push_back(text(0, "db-query", "Database query to execute"));
  o.push_back(text(0, "query-dir", "Database query directory, full or relative path", true));
  o.push_back(withDefault(
      integer("db-time-offset", std::string("Time offset of the database server from true "
                                            "time. Verify with ") +
                                    kTimeReference),
      int64_t{0}));
}

ArgParser commonParser() {
  ArgParser parser = newArgParser(
      "dispatch-tandrel",
      std::string("Watch for new files in a directory and send them to a Varnel HTTPS Server.  "
                  "Version: ") +
          Version);
  declareCommon(parser);
  return parser;
}

// The mode is known before parsing: the mode's options depend on it.
CmdMode selectMode(const std::vector<std::string>& args) {
  ArgParser all = commonParser();
  declareFileMode(all);
  declareDatabaseMode(all);
  // A mention counts even when its value is missing, so a bare "-p" selects file mode and the
  // error is reported with that mode's usage text.
  bool path = argumentGiven(all, args, "path");
  if (path && argumentGiven(all, args, "database-mode")) return CmdMode::Both;
  // The database-mode flag alone decides nothing: without a path the result is database mode
  // either way. So "-h" by itself prints the database usage, and "-p x -h" the file one.
  return path ? CmdMode::File : CmdMode::Database;
}

TandrelConfigFileMode filesFrom(const ParsedArgs& parsed) {
  TandrelConfigFileMode files;
  // Has a value although the option is not required: file mode is chosen only when the path is
  // mentioned, and a faulty mention ends parsing with an error.
  files.Path = *parsed.text("path");
  files.ProcessingPath = parsed.text("processing");
  files.ProcessingCopy = parsed.flag("processing-copy");
  files.Keep = parsed.flag("Keep");
  files.NoScan = parsed.flag("no-scan");
  return files;
}

TandrelConfigDatabaseMode databaseFrom(const ParsedArgs& parsed) {
  TandrelConfigDatabaseMode db;
  // Type is required and the interval has a default, so both can be dereferenced. The other fields
  // take the optional as it is, empty when nothing was given.
  db.Type = *parsed.text("db-type");
  db.PollingInterval = *parsed.integer("db-polling-interval");
  db.TimeOffset = parsed.integer("db-time-offset");
  db.Host = parsed.text("db-host");
  db.Port = parsed.integer("db-port");
  db.User = parsed.text("db-user");
  db.Password = parsed.text("db-password");
  db.QueryMode = parsed.text("query-mode");
  db.DatabaseName = parsed.text("db-name");
  db.Table = parsed.text("db-table");
  db.DateCol = parsed.text("db-date-col");
  db.Query = parsed.text("db-query");
  db.QueryDirectory = parsed.text("query-dir");
  return db;
}

TandrelConfigNew recordFrom(const ParsedArgs& parsed, CmdMode mode) {
  TandrelConfigNew cfg;
  // Both has been refused before this point, so anything other than File is database mode.
  cfg.Mode = modeName(mode == CmdMode::File ? RelayMode::File : RelayMode::Database);
  cfg.Workers = *parsed.integer("Workers");
  cfg.LogFile = parsed.text("log-file");
  cfg.Cloud.ProviderToken = *parsed.text("provider-token");
  cfg.Cloud.DestinationId = parsed.text("destination-id");
  cfg.Cloud.Server = *parsed.text("Server");
  cfg.Cloud.Endpoint = *parsed.text("endpoint");
  cfg.Cloud.IgnoreSSLErrors = parsed.flag("disable-ssl-verification");
  if (mode == CmdMode::File) cfg.Files = filesFrom(parsed);
  else cfg.Database = databaseFrom(parsed);
  return cfg;
}

// A dispatch delivery names its destination; AVL deliveries need none.
Status checkDestination(const ParsedArgs& parsed) {
  if (endpointNamed(*parsed.text("endpoint")) == Endpoint::Dispatch &&
      parsed.text("destination-id").value_or("").empty()) {
    return Status::Error("[-d|--destination-id] is required");
  }
  return Status();
}

}  // namespace

CommandLine readCommandLine(const std::vector<std::string>& args) {
  // Skips the program name; the check keeps an empty list from moving the iterator past its end.
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  CmdMode mode = selectMode(rest);
  if (mode == CmdMode::Both) {
    printLine(kError05BothModes);
    return {};
  }
  ArgParser parser = commonParser();
  // An option of the other mode is unknown to this parser. With a path given, "--db-host x" ends
  // as "unknown arguments --db-host x", unless an option fails first.
  if (mode == CmdMode::File) declareFileMode(parser);
  else declareDatabaseMode(parser);

  auto parsed = parseArguments(parser, rest);
  // Must come before checkDestination, which dereferences the endpoint: after a help request no
  // values are filled in, not even defaults.
  if (parsed.ok() && parsed.value().help) {
    printLine(usageText(parser));
    return {std::nullopt, true};
  }
  // The destination is checked only once parsing has succeeded, so problems with single options
  // are reported first.
  Status st = parsed.ok() ? checkDestination(parsed.value()) : parsed.status();
  if (!st.ok()) {
    printLine(st.message());
    printLine(usageText(parser));
    return {};
  }
  return {recordFrom(parsed.value(), mode), false};
}

}  // namespace tandrel
