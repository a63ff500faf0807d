// Every key of the configuration file, declared once. Each line of a field
// list is
//   X(type, Name, default, dump, rules...)
// - type: the field's type in the record; std::optional when absent is not
//   the same as empty;
// - Name: the key in the file and the field in the record (one word for both);
// - default: the field's initial value in the record, kept when the file
//   lacks the key (NoDefault: none, the type's empty value); a default
//   inside a section brings the section into being;
// - dump: how the start-up dump shows it: Shown, Masked (a secret: "****"),
//   or PasswordMasked (a URL whose password becomes "****");
// - rules: the validation rules of the field alone, first failing one wins:
//   required, present, oneOf(...), knownMode, url. Rules that look at more
//   than one field are written in validate.cpp.
// The record (config.h, each default its field's initial value), decoding,
// the dump and validation are all made from these lists, in this order;
// adding a key is one line here plus the code that reads it. The flat
// format of earlier releases has its own frozen list in legacy.h.
#pragma once

#include <optional>

namespace tandrel {

inline constexpr std::nullopt_t NoDefault = std::nullopt;
inline constexpr std::nullopt_t AnyMode = std::nullopt;

}  // namespace tandrel

// The top-level keys.
#define TANDREL_ROOT_FIELDS(X)                                      \
  X(std::string, Mode, modeName(RelayMode::File), Shown, knownMode) \
  X(int64_t, Workers, 10, Shown, required)                          \
  X(bool, Verbose, NoDefault, Shown)                                \
  X(std::optional<std::string>, LogFile, NoDefault, Shown)

#define TANDREL_CLOUD_FIELDS(X)                                                   \
  X(std::string, ProviderToken, NoDefault, Masked, required)                      \
  X(std::optional<std::string>, DestinationId, NoDefault, Shown)                  \
  X(std::string, Server, kProductionCloudHost, Shown, required,                   \
    oneOf(kDevelopmentCloudHost, kProductionCloudHost))                           \
  X(std::string, Endpoint, "dispatch", Shown, required, oneOf("avl", "dispatch")) \
  X(std::optional<std::string>, HTTPProxyURL, NoDefault, PasswordMasked, url)     \
  X(std::optional<bool>, IgnoreSSLErrors, NoDefault, Shown)

#define TANDREL_FILES_FIELDS(X)                                                \
  X(std::string, Path, NoDefault, Shown)                                       \
  X(std::optional<std::string>, ProcessingPath, "processing", Shown, required) \
  X(std::optional<bool>, ProcessingCopy, false, Shown, present)                \
  X(bool, Keep, false, Shown)                                                  \
  X(bool, NoScan, NoDefault, Shown)                                            \
  X(bool, AllowCreates, false, Shown)

#define TANDREL_DATABASE_FIELDS(X)                                                  \
  X(std::string, Type, NoDefault, Shown, required, oneOf("mysql", "mssql", "odbc")) \
  X(int64_t, PollingInterval, NoDefault, Shown, required)                           \
  X(std::optional<int64_t>, TimeOffset, NoDefault, Shown)                           \
  X(std::optional<std::string>, OdbcUri, NoDefault, Masked)                         \
  X(std::optional<std::string>, Host, NoDefault, Shown)                             \
  X(std::optional<int64_t>, Port, NoDefault, Shown)                                 \
  X(std::optional<std::string>, User, NoDefault, Shown)                             \
  X(std::optional<std::string>, Password, NoDefault, Masked)                        \
  X(std::optional<std::string>, QueryMode, NoDefault, Shown)                        \
  X(std::optional<std::string>, DatabaseName, NoDefault, Shown)                     \
  X(std::optional<std::string>, Table, NoDefault, Shown)                            \
  X(std::optional<std::string>, DateCol, NoDefault, Shown)                          \
  X(std::optional<std::string>, Query, NoDefault, Shown)                            \
  X(std::optional<std::string>, QueryDirectory, NoDefault, Shown)

#define TANDREL_FLEX_FIELDS(X)                                    \
  X(std::string, DexServerHost, NoDefault, Shown, required)       \
  X(int64_t, DexServerPort, NoDefault, Shown, required)           \
  X(std::optional<bool>, EnableComments, false, Shown)            \
  X(int64_t, PollingInterval, 1, Shown)                           \
  X(int64_t, SocketTimeout, 1, Shown)                             \
  X(std::optional<std::string>, QueryDirectory, NoDefault, Shown) \
  X(std::optional<std::string>, QueryXML, NoDefault, Shown)

#define TANDREL_AVL_FIELDS(X)                                    \
  X(std::optional<std::string>, AltitudeField, NoDefault, Shown) \
  X(std::optional<std::string>, SpeedField, NoDefault, Shown)    \
  X(std::string, IdField, NoDefault, Shown, required)            \
  X(std::string, LatitudeField, NoDefault, Shown, required)      \
  X(std::string, LongitudeField, NoDefault, Shown, required)     \
  X(std::optional<std::string>, CoordinateFormat, NoDefault, Shown, oneOf("redalert"))

// The sections, after the top-level keys:
//   X(Name, member type, field list, defaults from)
// A section of std::optional type is absent unless the file has it or one
// of its defaults applies. `defaults from`: the mode whose files get the
// section's defaults, or AnyMode; a file of another mode that gives the
// section starts it with every field empty.
#define TANDREL_SECTIONS(X)                                                             \
  X(Cloud, TandrelConfigCloud, TANDREL_CLOUD_FIELDS, AnyMode)                           \
  X(Files, std::optional<TandrelConfigFileMode>, TANDREL_FILES_FIELDS, RelayMode::File) \
  X(Database, std::optional<TandrelConfigDatabaseMode>, TANDREL_DATABASE_FIELDS,        \
    RelayMode::Database)                                                                \
  X(Flex, std::optional<TandrelConfigFlexMode>, TANDREL_FLEX_FIELDS, RelayMode::Flex)   \
  X(Avl, std::optional<TandrelConfigAvlMode>, TANDREL_AVL_FIELDS, RelayMode::Database)
