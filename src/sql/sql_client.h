// Clients of SQL databases behind one small interface: MariaDB/MySQL through
// MariaDB Connector/C, and anything with an ODBC driver (SQL Server through
// FreeTDS) through unixODBC. A client opens its connection when it first
// needs one and opens a new one when the old one was lost, so a server that
// restarts between queries needs no restart of ours. A client and its rows
// belong to one thread at a time.
//
// No call waits for ever on a server that does not answer. Connecting and
// logging in give up after kSqlConnectLimit. A query, and each fetch of its
// rows, gives up after kSqlSilenceLimit without a byte from the server: a
// limit on silence, not on the query's length. A query that gave up so
// drops its connection without a second try, and the next query opens a
// new one. ODBC drivers get the standard login and query time-outs and
// apply them their own way; a driver that ignores them may wait for ever,
// which only a watch around the client can catch.
//
// Values come back as texts: NULL as empty text, character data as UTF-8,
// integers in decimal, bits as true/false, floating point by
// sqlFloatText, dates and times without zone in RFC 3339 marked Z, and
// everything else as the bytes the client delivers.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/status.h"
#include "base/time_scale.h"

namespace tandrel {

inline constexpr std::chrono::seconds kSqlConnectLimit{30};
inline constexpr std::chrono::seconds kSqlSilenceLimit{std::chrono::minutes(5)};

// `limit` as the clients apply it: shortened by TANDREL_TEST_TIME_SCALE,
// in whole seconds (the unit the clients take), at least one.
inline std::chrono::seconds sqlTimeLimit(std::chrono::seconds limit) {
  return std::max(std::chrono::ceil<std::chrono::seconds>(scaledPause(limit)),
                  std::chrono::seconds(1));
}

// Whether a query that began at `start` failed at once, as one does on a
// connection the server closed while it was idle (worth one more try on a
// new connection), rather than after waiting out a time limit.
inline bool failedAtOnce(std::chrono::steady_clock::time_point start) {
  return std::chrono::steady_clock::now() - start < sqlTimeLimit(kSqlConnectLimit);
}

// A date and time bound to a query, as a local clock reading.
struct SqlTimestamp {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};

// A parameter of a query: a text (bound as wide characters) or a timestamp.
using SqlParam = std::variant<std::string, SqlTimestamp>;

// The first result set of a query.
class SqlRows {
 public:
  virtual ~SqlRows() = default;
  // The column names in the order of the result set (names may repeat).
  virtual const std::vector<std::string>& columns() const = 0;
  // Moves to the next row: false at the end, and also when the client fails
  // while fetching (the rows before stay good).
  virtual bool next() = 0;
  // The current row's values, one text per column.
  virtual Status read(std::vector<std::string>& values) = 0;
  // Releases the result set; the client can run the next query afterwards.
  virtual Status close() = 0;
};

class SqlClient {
 public:
  virtual ~SqlClient() = default;
  // Makes sure a working connection exists.
  virtual Status verify() = 0;
  // Runs `text` with `params` bound to its parameter markers in order. The
  // rows must be closed before the next query.
  virtual Result<std::unique_ptr<SqlRows>> query(const std::string& text,
                                                 const std::vector<SqlParam>& params) = 0;
};

struct MariaDbSettings {
  std::string user;
  std::string password;
  std::string host;
  std::optional<int> port;  // absent: the client's default port
  std::string database;
};

// MariaDB or MySQL over TCP (also for "localhost"): 64 MiB packets, utf8mb4,
// native password authentication allowed. Opens no connection yet.
Result<std::unique_ptr<SqlClient>> openMariaDb(const MariaDbSettings& settings);

// An ODBC data source by its connection string, opened without prompting.
// Error texts never show the connection string.
Result<std::unique_ptr<SqlClient>> openOdbc(const std::string& connectionString);

struct SqlServerSettings {
  std::string host;
  std::optional<int> port;  // absent: FreeTDS's default (1433)
  std::optional<std::string> instance;
  std::string user;
  std::string password;
  std::string database;
  std::string appName;
};

// SQL Server through the FreeTDS ODBC driver. Error texts never show the
// password.
Result<std::unique_ptr<SqlClient>> openSqlServer(const SqlServerSettings& settings);

}  // namespace tandrel
