// The configuration record: built once at start-up, then only read.
// An optional value may be absent, which is not the same as empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

// The two cloud hosts accepted in Cloud.Server (build settings, defined in
// cloud_hosts.cpp).
extern const char* const kProductionCloudHost;
extern const char* const kDevelopmentCloudHost;
inline constexpr const char* Version = TANDREL_VERSION;

struct TandrelConfigCloud {
  std::string ProviderToken;
  std::optional<std::string> DestinationId;
  std::string Server;
  std::string Endpoint;
  std::optional<std::string> HTTPProxyURL;
  std::optional<bool> IgnoreSSLErrors;
};

struct TandrelConfigFileMode {
  std::string Path;
  std::optional<std::string> ProcessingPath;
  std::optional<bool> ProcessingCopy;
  bool Keep = false;
  bool NoScan = false;
  bool AllowCreates = false;
};

struct TandrelConfigDatabaseMode {
  std::string Type;
  int64_t PollingInterval = 0;
  std::optional<int64_t> TimeOffset;
  std::optional<std::string> OdbcUri;
  std::optional<std::string> Host;
  std::optional<int64_t> Port;
  std::optional<std::string> User;
  std::optional<std::string> Password;
  std::optional<std::string> QueryMode;
  std::optional<std::string> DatabaseName;
  std::optional<std::string> Table;
  std::optional<std::string> DateCol;
  std::optional<std::string> Query;
  std::optional<std::string> QueryDirectory;
};

struct TandrelConfigFlexMode {
  std::string DexServerHost;
  int64_t DexServerPort = 0;
  std::optional<bool> EnableComments;
  int64_t PollingInterval = 0;
  int64_t SocketTimeout = 0;
  std::optional<std::string> QueryDirectory;
  std::optional<std::string> QueryXML;
};

struct TandrelConfigAvlMode {
  std::optional<std::string> AltitudeField;
  std::optional<std::string> SpeedField;
  std::string IdField;
  std::string LatitudeField;
  std::string LongitudeField;
  std::optional<std::string> CoordinateFormat;
};

struct TandrelConfigNew {
  std::string Mode;
  int64_t Workers = 0;
  bool Verbose = false;
  std::optional<std::string> LogFile;
  TandrelConfigCloud Cloud;
  std::optional<TandrelConfigFileMode> Files;
  std::optional<TandrelConfigDatabaseMode> Database;
  std::optional<TandrelConfigFlexMode> Flex;
  std::optional<TandrelConfigAvlMode> Avl;
};

}  // namespace tandrel
