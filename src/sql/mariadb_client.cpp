// The SqlClient for MariaDB and MySQL, on MariaDB Connector/C's text
// protocol: every value arrives as the server's text, so only floating
// point and dates need rewriting.
#include <errmsg.h>
#include <fmt/format.h>
#include <mysql.h>

#include <mutex>

#include "base/log.h"
#include "sql/sql_client.h"
#include "sql/sql_values.h"

namespace tandrel {

namespace {

constexpr unsigned long kMaxPacket = 64ul << 20;

enum class Kind { Bytes, Float, Double, DateTime };

Kind kindOf(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_FLOAT: return Kind::Float;
    case MYSQL_TYPE_DOUBLE: return Kind::Double;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: return Kind::DateTime;
    default: return Kind::Bytes;  // texts, integers, DECIMAL, TIME, BIT, binary: as sent
  }
}

// Server errors carry their number and SQLSTATE; the client's own errors
// (2000 and up: no connection, lost connection) their text alone.
Status errorOf(MYSQL* m, const std::string& password) {
  unsigned number = mysql_errno(m);
  std::string text =
      number >= CR_MIN_ERROR && number <= CR_MAX_ERROR
          ? mysql_error(m)
          : fmt::format("Error {} ({}): {}", number, mysql_sqlstate(m), mysql_error(m));
  return Status::Error(tlog::maskSecret(text, password));
}

bool connectionLost(unsigned number) {
  return number == CR_SERVER_GONE_ERROR || number == CR_SERVER_LOST ||
         number == CR_CONNECTION_ERROR || number == CR_CONN_HOST_ERROR;
}

class MariaDbRows : public SqlRows {
 public:
  explicit MariaDbRows(MYSQL_RES* res) : res_(res) {
    if (!res_) return;
    unsigned n = mysql_num_fields(res_);
    MYSQL_FIELD* fields = mysql_fetch_fields(res_);
    for (unsigned i = 0; i < n; ++i) {
      names_.emplace_back(fields[i].name, fields[i].name_length);
      kinds_.push_back(kindOf(fields[i].type));
    }
  }
  ~MariaDbRows() override { (void)close(); }

  const std::vector<std::string>& columns() const override { return names_; }

  bool next() override {
    row_ = res_ ? mysql_fetch_row(res_) : nullptr;
    return row_ != nullptr;
  }

  Status read(std::vector<std::string>& values) override {
    unsigned long* lengths = mysql_fetch_lengths(res_);
    values.resize(names_.size());
    for (size_t i = 0; i < names_.size(); ++i) {
      if (!row_[i]) {
        values[i].clear();
        continue;
      }
      std::string_view text(row_[i], lengths[i]);
      switch (kinds_[i]) {
        case Kind::Bytes: values[i].assign(text); break;
        case Kind::Float:
        case Kind::Double: {
          auto v = parseSqlFloat(text);
          if (!v) {
            return Status::Error(
                fmt::format("converting column {} ({}): not a number", names_[i], text));
          }
          values[i] = sqlFloatText(*v, kinds_[i] == Kind::Float);
          break;
        }
        case Kind::DateTime:
          if (!mysqlDateTimeText(text, values[i]))
            return Status::Error(
                fmt::format("converting column {} ({}): not a date", names_[i], text));
          break;
      }
    }
    return Status();
  }

  Status close() override {
    // Reads what is left of the result set, so the connection is free again.
    if (res_) mysql_free_result(res_);
    res_ = nullptr;
    return Status();
  }

 private:
  MYSQL_RES* res_;
  MYSQL_ROW row_ = nullptr;
  std::vector<std::string> names_;
  std::vector<Kind> kinds_;
};

class MariaDbClient : public SqlClient {
 public:
  explicit MariaDbClient(MariaDbSettings s) : s_(std::move(s)) {}
  ~MariaDbClient() override { disconnect(); }

  Status verify() override {
    // A new connection has just proved itself by logging in.
    if (!conn_) return connect();
    if (mysql_ping(conn_) != 0) {
      Status st = errorOf(conn_, s_.password);
      disconnect();
      return st;
    }
    return Status();
  }

  Result<std::unique_ptr<SqlRows>> query(const std::string& text,
                                         const std::vector<SqlParam>& params) override {
    if (!params.empty()) return Status::Error("the MariaDB client takes no query parameters");
    // A connection that served an earlier query may have been lost since
    // (a server restart): then the query runs once more on a new one.
    bool reused = conn_ != nullptr;
    if (!conn_) {
      Status st = connect();
      if (!st.ok()) return st;
    }
    auto start = std::chrono::steady_clock::now();
    if (mysql_real_query(conn_, text.data(), text.size()) != 0) {
      Status st = errorOf(conn_, s_.password);
      if (connectionLost(mysql_errno(conn_))) {
        disconnect();
        if (reused && failedAtOnce(start)) return query(text, params);
      }
      return st;
    }
    MYSQL_RES* res = mysql_use_result(conn_);
    if (!res && mysql_field_count(conn_) != 0) return errorOf(conn_, s_.password);
    return std::unique_ptr<SqlRows>(new MariaDbRows(res));  // no result set: no rows
  }

 private:
  Status connect() {
    static std::once_flag libraryReady;
    std::call_once(libraryReady, [] { mysql_library_init(0, nullptr, nullptr); });
    conn_ = mysql_init(nullptr);
    if (!conn_) return Status::Error("out of memory for a MariaDB connection");
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(conn_, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(conn_, MYSQL_OPT_MAX_ALLOWED_PACKET, &kMaxPacket);
    mysql_optionsv(conn_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Connector/C waits up to the connect time-out for the connection and
    // for each read while it logs in, and up to the read and write time-outs
    // for each read and write after that: a limit on silence.
    unsigned connectSeconds = static_cast<unsigned>(sqlTimeLimit(kSqlConnectLimit).count());
    unsigned silenceSeconds = static_cast<unsigned>(sqlTimeLimit(kSqlSilenceLimit).count());
    mysql_optionsv(conn_, MYSQL_OPT_CONNECT_TIMEOUT, &connectSeconds);
    mysql_optionsv(conn_, MYSQL_OPT_READ_TIMEOUT, &silenceSeconds);
    mysql_optionsv(conn_, MYSQL_OPT_WRITE_TIMEOUT, &silenceSeconds);
    const char* db = s_.database.empty() ? nullptr : s_.database.c_str();
    if (!mysql_real_connect(conn_, s_.host.c_str(), s_.user.c_str(), s_.password.c_str(), db,
                            s_.port.value_or(0), nullptr, 0)) {
      Status st = errorOf(conn_, s_.password);
      disconnect();
      return st;
    }
    return Status();
  }

  void disconnect() {
    if (conn_) mysql_close(conn_);
    conn_ = nullptr;
  }

  MariaDbSettings s_;
  MYSQL* conn_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<SqlClient>> openMariaDb(const MariaDbSettings& settings) {
  return std::unique_ptr<SqlClient>(new MariaDbClient(settings));
}

}  // namespace tandrel
