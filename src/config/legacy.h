// The flat configuration file of earlier releases, its checks and its
// conversion into the current record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "config/tree.h"
#include "platform/status.h"

namespace tandrel {

struct TandrelConfig {
  std::optional<std::string> Path;
  std::optional<std::string> ProviderToken;
  std::optional<std::string> DestinationId;
  std::optional<std::string> Server;
  std::optional<std::string> Endpoint;
  std::optional<std::string> ProcessingPath;
  std::optional<bool> ProcessingCopy;
  std::optional<bool> Keep;
  std::optional<int64_t> Workers;
  std::optional<bool> IgnoreSSLErrors;
  std::optional<std::string> LogFile;
  std::optional<bool> NoScan;
  std::optional<std::string> HTTPProxyURL;
  std::optional<bool> DatabaseMode;
  std::optional<std::string> DatabaseType;  // "mssql-nowhere"/"mysql-nowhere" skip the WHERE check
  std::optional<std::string> DatabaseName;
  std::optional<std::string> DatabaseHost;  // the connection string for "odbc"
  std::optional<int64_t> DatabasePort;
  std::optional<std::string> DatabaseUser;
  std::optional<std::string> DatabasePassword;
  std::optional<std::string> DatabaseTable;
  std::optional<std::string> DatabaseDateCol;
  std::optional<int64_t> DatabasePollingInterval;
  std::optional<std::string> DatabaseQuery;
  std::optional<int64_t> DatabaseTimeOffset;
  std::optional<std::string> AvlAltitudeField;
  std::optional<std::string> AvlSpeedField;
  std::optional<std::string> AvlIdField;
  std::optional<std::string> AvlLatitudeField;
  std::optional<std::string> AvlLongitudeField;
  std::optional<std::string> AvlCoordinateFormat;
  std::optional<bool> DeDupe;  // read, never used
};

// The top-level keys of the file's tree; sections are ignored. Workers is
// 10 when the file lacks it.
Result<TandrelConfig> decodeLegacyConfig(const ConfigNode& root);
// True when the legacy record is usable; logs its reasons.
bool validateConfig(const TandrelConfig& cfg);
// The current record of a legacy record that passed validateConfig.
Result<TandrelConfigNew> migrateConfig(const TandrelConfig& cfg);

}  // namespace tandrel
