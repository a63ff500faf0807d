// The SqlClient for ODBC data sources through unixODBC, and for SQL Server
// through the FreeTDS ODBC driver.
//
// Connection strings, statements and column names go through the narrow
// calls as UTF-8: unixODBC hands them to drivers that have only narrow
// calls (SQLite's) unchanged, where its own conversion from the wide calls
// would cut every character to its low byte. Values are read, and text
// parameters bound, as UTF-16 (SQL_C_WCHAR), which every driver converts
// itself.
#include <fmt/format.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <mutex>

#include "base/log.h"
#include "sql/sql_client.h"
#include "sql/sql_values.h"
#include "text/utf8.h"

namespace tandrel {

namespace {

// SQL Server's own types, as FreeTDS reports them.
constexpr SQLSMALLINT kSsTime2 = -154;
constexpr SQLSMALLINT kSsTimestampOffset = -155;

std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = validUtf8Length(s, i);
    uint32_t cp = len ? decodeUtf8(s, i, len) : 0xFFFD;
    i += len ? len : 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// A lone surrogate becomes U+FFFD.
std::string fromUtf16(const SQLWCHAR* s, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

struct Diagnostic {
  std::string state;  // the first record's SQLSTATE
  std::string text;   // every record: "SQLSTATE: message", joined by "; "
};

Diagnostic diagnose(SQLSMALLINT type, SQLHANDLE handle) {
  Diagnostic d;
  for (SQLSMALLINT rec = 1;; ++rec) {
    SQLCHAR state[6] = {};
    SQLCHAR msg[2048];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLRETURN r = SQLGetDiagRec(type, handle, rec, state, &native, msg, sizeof msg, &len);
    if (!SQL_SUCCEEDED(r)) break;
    std::string st(reinterpret_cast<const char*>(state), 5);
    if (rec == 1) d.state = st;
    if (!d.text.empty()) d.text += "; ";
    d.text +=
        st + ": " +
        std::string(reinterpret_cast<const char*>(msg), std::min<size_t>(len, sizeof msg - 1));
  }
  if (d.text.empty()) d.text = "unknown ODBC error";
  return d;
}

// Connection pooling and ODBC 3 behaviour are set once, for the process.
SQLHENV environment(Status& error) {
  static SQLHENV env = SQL_NULL_HENV;
  static Status envError;
  static std::once_flag ready;
  std::call_once(ready, [] {
    SQLSetEnvAttr(SQL_NULL_HENV, SQL_ATTR_CONNECTION_POOLING,
                  reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_HENV), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
      envError = Status::Error("unable to allocate an ODBC environment");
      env = SQL_NULL_HENV;
      return;
    }
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLSetEnvAttr(env, SQL_ATTR_CP_MATCH, reinterpret_cast<SQLPOINTER>(SQL_CP_RELAXED_MATCH), 0);
  });
  error = envError;
  return env;
}

enum class Kind { Text, Chars, Binary, Bit, Real, Double, DateTime, Time, Offset };

Kind kindOf(SQLSMALLINT type) {
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return Kind::Text;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_DECIMAL:
    case SQL_NUMERIC: return Kind::Chars;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_GUID: return Kind::Binary;
    case SQL_BIT: return Kind::Bit;
    case SQL_REAL: return Kind::Real;
    case SQL_FLOAT:
    case SQL_DOUBLE: return Kind::Double;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIMESTAMP: return Kind::DateTime;
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case kSsTime2: return Kind::Time;
    case kSsTimestampOffset: return Kind::Offset;
    default: return Kind::Text;
  }
}

// "13:14:15[.fraction]" as a time of day on 0001-01-01.
std::optional<std::string> timeOfDayText(const std::string& text) {
  std::string t;
  if (!mysqlDateTimeText("2000-01-01 " + text, t)) return std::nullopt;
  return "0001-01-01" + t.substr(10);
}

class OdbcRows : public SqlRows {
 public:
  OdbcRows(SQLHSTMT stmt, std::vector<std::string> names, std::vector<Kind> kinds)
      : stmt_(stmt), names_(std::move(names)), kinds_(std::move(kinds)) {}
  ~OdbcRows() override { (void)close(); }

  const std::vector<std::string>& columns() const override { return names_; }

  bool next() override { return stmt_ && SQL_SUCCEEDED(SQLFetch(stmt_)); }

  Status read(std::vector<std::string>& values) override {
    values.resize(names_.size());
    for (size_t i = 0; i < names_.size(); ++i) {
      Status st = readColumn(static_cast<SQLUSMALLINT>(i + 1), kinds_[i], values[i]);
      if (!st.ok()) return Status::Error(fmt::format("column {}: {}", names_[i], st.message()));
    }
    return Status();
  }

  Status close() override {
    if (!stmt_) return Status();
    SQLFreeStmt(stmt_, SQL_CLOSE);
    SQLRETURN r = SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = SQL_NULL_HSTMT;
    return SQL_SUCCEEDED(r) ? Status() : Status::Error("unable to free the ODBC statement");
  }

 private:
  Status failure() { return Status::Error(diagnose(SQL_HANDLE_STMT, stmt_).text); }

  // Reads a variable-length value into data_. `unit` is the size of the
  // terminator the driver adds (0 for binary data). False: NULL. A driver
  // may convert the whole rest of the value on every call (SQLite's does),
  // so a long value is read in as few calls as it can be: once the driver
  // tells how much is left, all of it at once; while it cannot tell,
  // twice as much each time.
  Result<bool> readLong(SQLUSMALLINT col, SQLSMALLINT cType, size_t unit) {
    data_.clear();
    size_t ask = kFirstRead;  // the buffer of the next call, terminator included
    for (;;) {
      const size_t at = data_.size();
      data_.resize(at + ask);
      SQLLEN ind = 0;
      SQLRETURN r =
          SQLGetData(stmt_, col, cType, data_.data() + at, static_cast<SQLLEN>(ask), &ind);
      if (r == SQL_NO_DATA) {
        data_.resize(at);
        return true;
      }
      if (!SQL_SUCCEEDED(r)) return failure();
      if (ind == SQL_NULL_DATA) {
        data_.clear();
        return false;
      }
      const size_t room = ask - unit;
      if (ind != SQL_NO_TOTAL && static_cast<size_t>(ind) <= room) {
        data_.resize(at + static_cast<size_t>(ind));
        return true;
      }
      data_.resize(at + room);
      ask = ind == SQL_NO_TOTAL ? ask * 2 : static_cast<size_t>(ind) - room + unit;
    }
  }

  Status readColumn(SQLUSMALLINT col, Kind kind, std::string& out) {
    SQLLEN ind = 0;
    switch (kind) {
      case Kind::Text: {
        auto got = readLong(col, SQL_C_WCHAR, sizeof(SQLWCHAR));
        if (!got.ok()) return got.status();
        out = fromUtf16(reinterpret_cast<const SQLWCHAR*>(data_.data()),
                        data_.size() / sizeof(SQLWCHAR));
        return Status();
      }
      case Kind::Binary:
      case Kind::Chars:
      case Kind::Time:
      case Kind::Offset: {
        auto got = readLong(col, kind == Kind::Binary ? SQL_C_BINARY : SQL_C_CHAR,
                            kind == Kind::Binary ? 0 : 1);
        if (!got.ok()) return got.status();
        out = data_;
        if (!got.value() || kind == Kind::Binary || kind == Kind::Chars) return Status();
        auto t = kind == Kind::Time ? timeOfDayText(data_) : sqlServerOffsetText(data_);
        if (t) out = std::move(*t);  // other forms (a MariaDB TIME of 100 hours) stay as sent
        return Status();
      }
      case Kind::Bit: {
        unsigned char bit = 0;
        if (!SQL_SUCCEEDED(SQLGetData(stmt_, col, SQL_C_BIT, &bit, sizeof bit, &ind)))
          return failure();
        out = ind == SQL_NULL_DATA ? "" : bit ? "true" : "false";
        return Status();
      }
      case Kind::Real:
      case Kind::Double: {
        double v = 0;
        if (!SQL_SUCCEEDED(SQLGetData(stmt_, col, SQL_C_DOUBLE, &v, sizeof v, &ind)))
          return failure();
        out = ind == SQL_NULL_DATA ? "" : sqlFloatText(v, kind == Kind::Real);
        return Status();
      }
      case Kind::DateTime: {
        SQL_TIMESTAMP_STRUCT ts{};
        if (!SQL_SUCCEEDED(SQLGetData(stmt_, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind))) {
          return failure();
        }
        out = ind == SQL_NULL_DATA
                  ? ""
                  : sqlDateTimeText({ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
                                     static_cast<uint32_t>(ts.fraction)});
        return Status();
      }
    }
    return Status();
  }

  SQLHSTMT stmt_;
  std::vector<std::string> names_;
  std::vector<Kind> kinds_;
  static constexpr size_t kFirstRead = 8192;
  std::string data_;
};

// A time limit as the ODBC attributes take it.
SQLPOINTER seconds(std::chrono::seconds limit) {
  return reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(sqlTimeLimit(limit).count()));
}

class OdbcClient : public SqlClient {
 public:
  // `secrets` are masked in every error text.
  OdbcClient(SQLHENV env, std::string connectionString, std::vector<std::string> secrets)
      : env_(env), connectionString_(std::move(connectionString)), secrets_(std::move(secrets)) {}
  ~OdbcClient() override { disconnect(); }

  Status verify() override {
    if (!dbc_) return connect();
    return Status();
  }

  Result<std::unique_ptr<SqlRows>> query(const std::string& text,
                                         const std::vector<SqlParam>& params) override {
    bool reused = dbc_ != SQL_NULL_HDBC;
    if (!dbc_) {
      Status st = connect();
      if (!st.ok()) return st;
    }
    auto start = std::chrono::steady_clock::now();
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
      return lost(diagnose(SQL_HANDLE_DBC, dbc_), reused && failedAtOnce(start), text, params);
    }
    auto fail = [&](Diagnostic d) -> Result<std::unique_ptr<SqlRows>> {
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      return lost(std::move(d), reused && failedAtOnce(start), text, params);
    };
    // FreeTDS applies it to each wait for the server: a limit on silence.
    // MariaDB's driver limits the query's run on the server, and a driver
    // that does not take it says so: the query then runs without.
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, seconds(kSqlSilenceLimit), 0);

    if (!SQL_SUCCEEDED(SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data())),
                                  static_cast<SQLINTEGER>(text.size())))) {
      return fail(diagnose(SQL_HANDLE_STMT, stmt));
    }
    // Bound buffers must stay put until SQLExecute is done.
    std::vector<std::u16string> texts;
    std::vector<SQL_TIMESTAMP_STRUCT> times;
    std::vector<SQLLEN> lengths(params.size());
    texts.reserve(params.size());
    times.reserve(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN r;
      if (auto* s = std::get_if<std::string>(&params[i])) {
        auto& w = texts.emplace_back(toUtf16(*s));
        lengths[i] = static_cast<SQLLEN>(w.size() * sizeof(char16_t));
        // A long text must not be cut to the size of a plain varchar.
        SQLSMALLINT sqlType = w.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
        r = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType,
                             std::max<size_t>(w.size(), 1), 0, w.data(), lengths[i], &lengths[i]);
      } else {
        const auto& t = std::get<SqlTimestamp>(params[i]);
        auto& ts = times.emplace_back();
        ts.year = static_cast<SQLSMALLINT>(t.year);
        ts.month = static_cast<SQLUSMALLINT>(t.month);
        ts.day = static_cast<SQLUSMALLINT>(t.day);
        ts.hour = static_cast<SQLUSMALLINT>(t.hour);
        ts.minute = static_cast<SQLUSMALLINT>(t.minute);
        ts.second = static_cast<SQLUSMALLINT>(t.second);
        ts.fraction = 0;
        r = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19,
                             0, &ts, sizeof ts, nullptr);
      }
      if (!SQL_SUCCEEDED(r)) return fail(diagnose(SQL_HANDLE_STMT, stmt));
    }
    SQLRETURN r = SQLExecute(stmt);
    if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) return fail(diagnose(SQL_HANDLE_STMT, stmt));

    // The first result that has columns; statements before it (row counts)
    // are passed over.
    SQLSMALLINT count = 0;
    for (;;) {
      if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count)))
        return fail(diagnose(SQL_HANDLE_STMT, stmt));
      if (count > 0) break;
      r = SQLMoreResults(stmt);
      if (r == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(r)) return fail(diagnose(SQL_HANDLE_STMT, stmt));
    }
    std::vector<std::string> names;
    std::vector<Kind> kinds;
    for (SQLUSMALLINT c = 1; c <= count; ++c) {
      SQLCHAR name[1024];
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!SQL_SUCCEEDED(SQLDescribeCol(stmt, c, name, sizeof name, &nameLen, &type, &size, &digits,
                                        &nullable))) {
        return fail(diagnose(SQL_HANDLE_STMT, stmt));
      }
      names.emplace_back(reinterpret_cast<const char*>(name),
                         std::min<size_t>(nameLen, sizeof name - 1));
      kinds.push_back(kindOf(type));
    }
    return std::unique_ptr<SqlRows>(new OdbcRows(stmt, std::move(names), std::move(kinds)));
  }

 private:
  Status masked(const std::string& text) const {
    std::string out = text;
    for (const auto& s : secrets_) out = tlog::maskSecret(out, s);
    return Status::Error(out);
  }

  Status connect() {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
      dbc_ = SQL_NULL_HDBC;
      return masked(diagnose(SQL_HANDLE_ENV, env_).text);
    }
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, seconds(kSqlConnectLimit), 0);
    SQLRETURN r =
        SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(connectionString_.data()),
                         static_cast<SQLSMALLINT>(connectionString_.size()), nullptr, 0, nullptr,
                         SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(r)) {
      Status st = masked(diagnose(SQL_HANDLE_DBC, dbc_).text);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      dbc_ = SQL_NULL_HDBC;
      return st;
    }
    return Status();
  }

  void disconnect() {
    if (!dbc_) return;
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
  }

  // After a failure: a lost connection is dropped, and so is one whose
  // server let a time limit run out; with `again`, the query runs once more
  // on a new connection.
  Result<std::unique_ptr<SqlRows>> lost(Diagnostic d, bool again, const std::string& text,
                                        const std::vector<SqlParam>& params) {
    if (d.state.starts_with("08") || d.state.starts_with("HYT") || connectionDead()) {
      disconnect();
      if (again) return query(text, params);
    }
    return masked(d.text);
  }

  bool connectionDead() {
    SQLUINTEGER dead = SQL_CD_FALSE;
    SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return dead == SQL_CD_TRUE;
  }

  SQLHENV env_;
  std::string connectionString_;
  std::vector<std::string> secrets_;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};

// A value inside braces, so ';' and '=' in it are taken literally. FreeTDS
// ends a braced value at the first "};" and takes everything before it as
// written: a '}' is not doubled, and a value holding "};" cannot be passed.
std::string braced(const std::string& value) { return "{" + value + "}"; }

}  // namespace

Result<std::unique_ptr<SqlClient>> openOdbc(const std::string& connectionString) {
  Status error;
  SQLHENV env = environment(error);
  if (!error.ok()) return error;
  return std::unique_ptr<SqlClient>(new OdbcClient(env, connectionString, {connectionString}));
}

Result<std::unique_ptr<SqlClient>> openSqlServer(const SqlServerSettings& s) {
  Status error;
  SQLHENV env = environment(error);
  if (!error.ok()) return error;
  const std::string server = s.instance ? s.host + "\\" + *s.instance : s.host;
  for (auto [name, value] :
       {std::pair{"server", &server}, std::pair{"user", &s.user},
        std::pair{"password", &s.password}, std::pair{"database", &s.database}}) {
    if (value->find("};") != std::string::npos)
      return Status::Error(
          fmt::format("the FreeTDS driver cannot take a {} that contains \"}};\"", name));
  }
  std::string text = "Driver={FreeTDS};Server=" + braced(server);
  if (s.port) text += ";Port=" + std::to_string(*s.port);
  text += ";UID=" + braced(s.user) + ";PWD=" + braced(s.password) +
          ";Database=" + braced(s.database) + ";APP=" + braced(s.appName) +
          ";TDS_Version=7.4;ClientCharset=UTF-8";
  return std::unique_ptr<SqlClient>(new OdbcClient(env, text, {text, s.password}));
}

}  // namespace tandrel
