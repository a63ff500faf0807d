// The flat configuration file of earlier releases, its checks and its
// conversion into the current record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/status.h"
#include "config/config.h"
#include "config/tree.h"

namespace tandrel {

// The keys of the flat file, in the order they are read: X(type, Name).
// Every one may be absent. The format is frozen: a new key goes to schema.h.
#define TANDREL_LEGACY_KEYS(X)                                                            \
  X(std::string, Path)                                                                    \
  X(std::string, ProviderToken)                                                           \
  X(std::string, DestinationId)                                                           \
  X(std::string, Server)                                                                  \
  X(std::string, Endpoint)                                                                \
  X(std::string, ProcessingPath)                                                          \
  X(bool, ProcessingCopy)                                                                 \
  X(bool, Keep)                                                                           \
  X(int64_t, Workers)                                                                     \
  X(bool, IgnoreSSLErrors)                                                                \
  X(std::string, LogFile)                                                                 \
  X(bool, NoScan)                                                                         \
  X(std::string, HTTPProxyURL)                                                            \
  X(bool, DatabaseMode)                                                                   \
  X(std::string, DatabaseType) /* "mssql-nowhere"/"mysql-nowhere" skip the WHERE check */ \
  X(std::string, DatabaseName)                                                            \
  X(std::string, DatabaseHost) /* the connection string for "odbc" */                     \
  X(int64_t, DatabasePort)                                                                \
  X(std::string, DatabaseUser)                                                            \
  X(std::string, DatabasePassword)                                                        \
  X(std::string, DatabaseTable)                                                           \
  X(std::string, DatabaseDateCol)                                                         \
  X(int64_t, DatabasePollingInterval)                                                     \
  X(std::string, DatabaseQuery)                                                           \
  X(int64_t, DatabaseTimeOffset)                                                          \
  X(std::string, AvlAltitudeField)                                                        \
  X(std::string, AvlSpeedField)                                                           \
  X(std::string, AvlIdField)                                                              \
  X(std::string, AvlLatitudeField)                                                        \
  X(std::string, AvlLongitudeField)                                                       \
  X(std::string, AvlCoordinateFormat)                                                     \
  X(bool, DeDupe) /* read, never used */

#define TANDREL_LEGACY_MEMBER(type, name) std::optional<type> name;
struct TandrelConfig {
  TANDREL_LEGACY_KEYS(TANDREL_LEGACY_MEMBER)
};
#undef TANDREL_LEGACY_MEMBER

// The top-level keys of the file's tree; sections are ignored. Workers is
// its default when the file lacks it.
Result<TandrelConfig> decodeLegacyConfig(const ConfigNode& root);
// True when the legacy record is usable; logs its reasons.
bool validateConfig(const TandrelConfig& cfg);
// The current record of a legacy record that passed validateConfig.
Result<TandrelConfigNew> migrateConfig(const TandrelConfig& cfg);

}  // namespace tandrel
