#include "config/legacy.h"

#include <string_view>

#include "base/log.h"
#include "config/cmdline.h"
#include "config/decode.h"
#include "config/endpoint.h"
#include "config/filled.h"
#include "config/mode.h"
#include "text/url.h"

namespace tandrel {

namespace {

bool endsWith(const std::string& s, std::string_view suffix) {
  // The length test comes first: without it the subtraction would wrap for a text shorter than the
  // suffix, and compare would throw.
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isWordOrDot(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

// " +[\w.]+ *>=? *@DateVal" at q[i]; the character classes do not overlap,
// so taking each run whole is exact.
bool comparisonAt(std::string_view q, size_t i) {
  auto run = [&](auto pred) {
    size_t start = i;
    while (i < q.size() && pred(q[i])) ++i;
    return i - start;
  };
  auto space = [](char c) { return c == ' '; };
  if (run(space) == 0 || run(isWordOrDot) == 0) return false;
  run(space);
  if (i >= q.size() || q[i] != '>') return false;
  if (++i < q.size() && q[i] == '=') ++i;
  run(space);
  // Each advance stops at the end of q, so i is at most q.size() and substr cannot throw; a short
  // rest merely compares unequal.
  return q.substr(i, 8) == "@DateVal";
}

// A custom query must compare a column with the reference time:
// "WHERE +[\w.]+ *>=? *@DateVal" anywhere in it, letter case counting.
bool hasWhereClause(std::string_view query) {
  // A WHERE that fails does not end the search, since a later one may still match. In "WHERE
  // updated >= @DateVal" the check starts 5 characters on, at the blank, and passes over
  // "updated", " ", ">=" and " " to reach the parameter.
  for (size_t at = query.find("WHERE"); at != std::string_view::npos;
       at = query.find("WHERE", at + 1)) {
    if (comparisonAt(query, at + 5)) return true;
  }
  return false;
}

bool validateDatabase(const TandrelConfig& c) {
  if (!c.DatabaseType) {
    tlog::info("Database type required for database mode");
    return false;
  }
  if (!filled(c.DatabaseHost)) {
    tlog::info("ODBC connection string required in database hostname configuration field.");
    return false;
  }
  // Only presence is tested here, so empty texts get through; a custom query stands in for both
  // the table and the date column.
  if (!c.DatabaseName || (!c.DatabaseTable && !c.DatabaseQuery) || !c.DatabaseUser ||
      (!c.DatabaseDateCol && !c.DatabaseQuery)) {
    tlog::info(
        "Invalid database configuration (name, user, and table/date columns or custom query are required)");
    return false;
  }
  const std::string& type = *c.DatabaseType;
  if (c.DatabaseQuery && !endsWith(type, "-nowhere") && type != "odbc" &&
      !hasWhereClause(*c.DatabaseQuery)) {
    tlog::info("Custom query is missing WHERE clause. See the README for details.");
    return false;
  }
  // odbc returns before the name and user are tested for content, so there they must be present
  // but may be empty.
  if (type == "odbc") return true;
  if (c.DatabaseName->empty() || c.DatabaseUser->empty()) return false;
  // The suffix alone is not enough: "postgres-nowhere" escapes the WHERE check above but is
  // refused here.
  return type == "mssql" || type == "mysql" || type == "mssql-nowhere" || type == "mysql-nowhere";
}

TandrelConfigDatabaseMode migrateDatabase(const TandrelConfig& c) {
  TandrelConfigDatabaseMode d;
  d.Type = c.DatabaseType.value_or("");
  d.TimeOffset = c.DatabaseTimeOffset;
  // Polling without pause would hammer the database: the command line's
  // default stands in for a missing interval.
  d.PollingInterval = c.DatabasePollingInterval.value_or(0) > 0 ? *c.DatabasePollingInterval
                                                                : kCommandLinePollingInterval;
  if (d.Type == "odbc") {
    d.OdbcUri = c.DatabaseHost;
  } else {
    if (filled(c.DatabaseName)) d.DatabaseName = c.DatabaseName;
    if (filled(c.DatabaseHost)) d.Host = c.DatabaseHost;
    if (filled(c.DatabaseUser)) d.User = c.DatabaseUser;
    if (filled(c.DatabasePassword)) d.Password = c.DatabasePassword;
    if (c.DatabasePort.value_or(0) > 0) d.Port = c.DatabasePort;
  }
  if (filled(c.DatabaseDateCol)) {
    d.DateCol = c.DatabaseDateCol;
    d.Table = c.DatabaseTable;
    d.QueryMode = "simple";
  } else {
    d.Query = c.DatabaseQuery;
    d.QueryMode = "custom";
  }
  return d;
}

// The processing path and copy are carried only as the file gives them:
// the defaults of a file-mode file do not apply to a legacy one.
TandrelConfigFileMode migrateFiles(const TandrelConfig& c) {
  TandrelConfigFileMode f;
  if (filled(c.Path)) f.Path = *c.Path;
  f.ProcessingPath = filled(c.ProcessingPath) ? c.ProcessingPath : std::nullopt;
  f.ProcessingCopy = c.ProcessingCopy;
  if (c.Keep) f.Keep = *c.Keep;
  if (c.NoScan) f.NoScan = *c.NoScan;
  return f;
}

// An absent result does not fail the migration: migrateConfig goes on without an Avl section.
// After validateConfig it cannot occur, as that demands the same three fields for avl.
std::optional<TandrelConfigAvlMode> migrateAvl(const TandrelConfig& c) {
  if (!filled(c.AvlIdField) || !filled(c.AvlLatitudeField) || !filled(c.AvlLongitudeField)) {
    tlog::error(
        "Unable to fully migrate configuration - Endpoint set to `avl` but ID, Latitude or Longitude setting(s) are empty");
    return std::nullopt;
  }
  TandrelConfigAvlMode a;
  a.IdField = *c.AvlIdField;
  a.LatitudeField = *c.AvlLatitudeField;
  a.LongitudeField = *c.AvlLongitudeField;
  if (filled(c.AvlAltitudeField)) a.AltitudeField = c.AvlAltitudeField;
  if (filled(c.AvlSpeedField)) a.SpeedField = c.AvlSpeedField;
  if (filled(c.AvlCoordinateFormat)) a.CoordinateFormat = c.AvlCoordinateFormat;
  return a;
}

// An unknown server leaves `into` at its default.
void migrateServer(const std::optional<std::string>& server, std::string& into) {
  if (server && (*server == kProductionCloudHost || *server == kDevelopmentCloudHost)) {
    into = *server;
    return;
  }
  tlog::info("Configuration migration - defaulting invalid server to `" + into + "`");
}

}  // namespace

Result<TandrelConfig> decodeLegacyConfig(const ConfigNode& root) {
  TandrelConfig c;
  Status status;
  FieldReader r(root, "", status);
#define TANDREL_READ_LEGACY(type, name) r.read(#name, c.name);
  TANDREL_LEGACY_KEYS(TANDREL_READ_LEGACY)
#undef TANDREL_READ_LEGACY
  if (!status.ok()) return status;
  if (!c.Workers) c.Workers = TandrelConfigNew().Workers;
  return c;
}

bool validateConfig(const TandrelConfig& c) {
  if (!c.Endpoint || !c.ProviderToken) return false;
  const std::optional<Endpoint> endpoint = endpointNamed(*c.Endpoint);
  if (!endpoint) return false;
  if (c.ProviderToken->empty()) return false;
  if (endpoint == Endpoint::Dispatch && c.DestinationId && c.DestinationId->empty()) return false;
  if (filled(c.HTTPProxyURL)) {
    tlog::info("Using HTTP proxy");
    if (!parseUrl(*c.HTTPProxyURL)) {
      tlog::error("Unable to use HTTP proxy");
      return false;
    }
  }
  if (endpoint == Endpoint::Avl &&
      (!filled(c.AvlLatitudeField) || !filled(c.AvlLongitudeField) || !filled(c.AvlIdField))) {
    return false;
  }
  if (c.DatabaseMode.value_or(false)) return validateDatabase(c);
  return c.Path.has_value() && endpoint != Endpoint::Avl;
}

Result<TandrelConfigNew> migrateConfig(const TandrelConfig& c) {
  TandrelConfigNew n;
  n.Workers = c.Workers.value_or(0) > 0 ? *c.Workers : 0;
  if (!filled(c.ProviderToken) || !filled(c.DestinationId)) {
    return Status::Error("missing provider token and/or destination ID");
  }
  n.Cloud.ProviderToken = *c.ProviderToken;
  n.Cloud.DestinationId = c.DestinationId;
  migrateServer(c.Server, n.Cloud.Server);
  n.Cloud.Endpoint = c.Endpoint.value_or("");
  if (filled(c.HTTPProxyURL)) n.Cloud.HTTPProxyURL = c.HTTPProxyURL;
  n.Cloud.IgnoreSSLErrors = c.IgnoreSSLErrors;
  if (filled(c.LogFile)) n.LogFile = c.LogFile;
  if (c.DatabaseMode.value_or(false)) {
    n.Mode = modeName(RelayMode::Database);
    n.Database = migrateDatabase(c);
  } else {
    n.Files = migrateFiles(c);
  }
  if (endpointNamed(n.Cloud.Endpoint) == Endpoint::Avl) n.Avl = migrateAvl(c);
  return n;
}

}  // namespace tandrel
