#include "database/connection.h"

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/error_texts.h"
#include "platform/log.h"
#include "platform/thread_name.h"

namespace tandrel {

namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// Percent-encodes every byte outside the unreserved set and `keep`.
std::string percentEncode(std::string_view s, std::string_view keep, bool spaceAsPlus = false) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The reserved characters URL user information, a host and a path segment
// may carry as they are.
constexpr std::string_view kUserinfoKeep = "$&+,;=";
constexpr std::string_view kHostKeep = "!$&'()*+,;=:[]<>\"";
constexpr std::string_view kPathSegmentKeep = "$&+:=@";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> percentDecode(std::string_view s, bool plusAsSpace) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      int hi = i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
      int lo = hi >= 0 ? hexValue(s[i + 2]) : -1;
      if (lo < 0)
        return Status::Error("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += plusAsSpace && s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

Result<int> portNumber(std::string_view text) {
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || (port = port * 10 + (c - '0')) > 65535) {
      return Status::Error("invalid port \"" + std::string(text) + "\"");
    }
  }
  if (text.empty()) return Status::Error("invalid port \"\"");
  return port;
}

// "host", "host:port", "[v6]:port": the host and, when given, the port.
Status splitHostPort(std::string_view address, std::string& host, std::optional<int>& port) {
  size_t colon = address.rfind(':');
  size_t bracket = address.rfind(']');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket) ||
      (address.find(':') != colon && address.front() != '[')) {
    host = address;  // no port (or a bare IPv6 address)
    return Status();
  }
  auto p = portNumber(address.substr(colon + 1));
  if (!p.ok()) return p.status();
  port = p.value();
  host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return Status();
}

const std::string& textOr(const std::optional<std::string>& v) {
  static const std::string empty;
  return v ? *v : empty;
}

// One thread that ends the relay through `end` when the call under way
// outlasts its deadline. Marking a call costs two atomic stores; the thread
// looks every `period`.
class CallWatch {
 public:
  CallWatch(std::chrono::nanoseconds period, EndRelay end)
      : period_(period), end_(std::move(end)), thread_([this] { watch(); }) {}
  ~CallWatch() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // Runs `call`; when it lasts beyond `limit`, the relay ends with `line`.
  template <class F>
  auto run(std::chrono::nanoseconds limit, const std::string& line, F call) {
    line_.store(&line);
    deadline_.store((Clock::now() + limit).time_since_epoch().count());
    auto result = call();
    deadline_.store(kNoCall);
    return result;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::rep kNoCall = Clock::rep(-1);

  void watch() {
    nameThisThread("db-watch");
    std::unique_lock<std::mutex> lock(mu_);
    while (!wake_.wait_for(lock, period_, [&] { return stopping_; })) {
      Clock::rep deadline = deadline_.load();
      // Once for the call: where the ending returns (a test), the call goes on.
      if (deadline != kNoCall && Clock::now().time_since_epoch().count() > deadline &&
          deadline_.compare_exchange_strong(deadline, kNoCall))
        end_(unreachableEnding(*line_.load()));
    }
  }

  std::atomic<Clock::rep> deadline_{kNoCall};
  std::atomic<const std::string*> line_{nullptr};
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mu_
  std::chrono::nanoseconds period_;
  EndRelay end_;
  std::thread thread_;  // last: it starts with everything above in place
};

class WatchedRows : public SqlRows {
 public:
  WatchedRows(std::unique_ptr<SqlRows> rows, CallWatch& watch, std::chrono::nanoseconds limit,
              const std::string& line)
      : rows_(std::move(rows)), watch_(watch), limit_(limit), line_(line) {}
  ~WatchedRows() override { (void)close(); }

  const std::vector<std::string>& columns() const override { return rows_->columns(); }
  bool next() override {
    return watch_.run(limit_, line_, [&] { return rows_->next(); });
  }
  Status read(std::vector<std::string>& values) override {
    return watch_.run(limit_, line_, [&] { return rows_->read(values); });
  }
  Status close() override {
    return watch_.run(limit_, line_, [&] { return rows_->close(); });
  }

 private:
  std::unique_ptr<SqlRows> rows_;
  CallWatch& watch_;
  std::chrono::nanoseconds limit_;
  const std::string& line_;
};

class WatchedClient : public SqlClient {
 public:
  WatchedClient(std::unique_ptr<SqlClient> client, SqlCallLimits limits, EndRelay end)
      : client_(std::move(client)),
        limits_(limits),
        verifyLine_(kError22ValidateConnection +
                    fmt::format("no answer from the database server within {} seconds",
                                wholeSeconds(limits.verify))),
        callLine_(kError23ExecuteQuery +
                  fmt::format("the database driver has waited {} seconds for the server and does "
                              "not give up; the relay ends so that it starts afresh",
                              wholeSeconds(limits.call))),
        // A second is fine enough for limits of half a minute and more.
        watch_(std::min<std::chrono::nanoseconds>(std::chrono::seconds(1), limits.verify / 4),
               std::move(end)) {}

  Status verify() override {
    return watch_.run(limits_.verify, verifyLine_, [&] { return client_->verify(); });
  }

  Result<std::unique_ptr<SqlRows>> query(const std::string& text,
                                         const std::vector<SqlParam>& params) override {
    auto rows = watch_.run(limits_.call, callLine_, [&] { return client_->query(text, params); });
    if (!rows.ok()) return rows;
    return std::unique_ptr<SqlRows>(
        new WatchedRows(std::move(rows.value()), watch_, limits_.call, callLine_));
  }

 private:
  static int64_t wholeSeconds(std::chrono::nanoseconds d) {
    return std::chrono::ceil<std::chrono::seconds>(d).count();
  }

  std::unique_ptr<SqlClient> client_;
  SqlCallLimits limits_;
  std::string verifyLine_, callLine_;
  CallWatch watch_;
};

}  // namespace

SqlCallLimits sqlCallLimits() {
  // A slow scheduler must not beat the client's own limit to it.
  constexpr std::chrono::seconds kGrace{5};
  auto connect = sqlTimeLimit(kSqlConnectLimit);
  auto silence = sqlTimeLimit(kSqlSilenceLimit);
  // A query may find its connection lost, connect anew and wait out the
  // silence there; FreeTDS waits it out twice (the query, then its cancel).
  return {connect + kGrace, 2 * (connect + silence) + kGrace};
}

std::unique_ptr<SqlClient> watchCalls(std::unique_ptr<SqlClient> client, SqlCallLimits limits,
                                      EndRelay end) {
  return std::make_unique<WatchedClient>(std::move(client), limits, std::move(end));
}

std::string databaseType(const TandrelConfigNew& cfg) {
  std::string type = cfg.Database ? cfg.Database->Type : "";
  if (type.ends_with("-nowhere")) type.resize(type.size() - 8);
  return type;
}

std::string GetConnectionUri(const TandrelConfigNew& cfg) {
  if (!cfg.Database) return "";
  const auto& d = *cfg.Database;
  std::string type = databaseType(cfg);
  if (type == "odbc") return textOr(d.OdbcUri);
  if (type == "mssql") {
    // Query keys in ascending order: "app name" before "database".
    return "sqlserver://" + percentEncode(textOr(d.User), kUserinfoKeep) + ":" +
           percentEncode(textOr(d.Password), kUserinfoKeep) + "@" +
           percentEncode(textOr(d.Host), kHostKeep) +
           "?app+name=" + percentEncode(kDatabaseAppName, "", true) +
           "&database=" + percentEncode(textOr(d.DatabaseName), "", true);
  }
  std::string text;
  if (!textOr(d.User).empty()) {
    text = *d.User;
    if (!textOr(d.Password).empty()) text += ":" + *d.Password;
    text += "@";
  }
  std::string address = textOr(d.Host);
  if (d.Port) address += ":" + std::to_string(*d.Port);
  text += "tcp";
  if (!address.empty()) text += "(" + address + ")";
  return text + "/" + percentEncode(textOr(d.DatabaseName), kPathSegmentKeep) + "?parseTime=true";
}

Result<SqlServerSettings> sqlServerSettings(const std::string& url) {
  const std::string_view scheme = "sqlserver://";
  std::string_view rest = url;
  if (!rest.starts_with(scheme)) return Status::Error("not a sqlserver:// URL");
  rest.remove_prefix(scheme.size());
  size_t q = rest.find('?');
  std::string_view authority = rest.substr(0, q), query = q == rest.npos ? "" : rest.substr(q + 1);
  SqlServerSettings s;
  size_t at = authority.rfind('@');
  if (at != authority.npos) {
    std::string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(':');
    auto user = percentDecode(userinfo.substr(0, colon), false);
    auto password = percentDecode(colon == userinfo.npos ? "" : userinfo.substr(colon + 1), false);
    if (!user.ok()) return user.status();
    if (!password.ok()) return password.status();
    s.user = user.value();
    s.password = password.value();
    authority.remove_prefix(at + 1);
  }
  auto address = percentDecode(authority, false);
  if (!address.ok()) return address.status();
  // host[\instance][:port]
  std::string host;
  Status st = splitHostPort(address.value(), host, s.port);
  if (!st.ok()) return st;
  if (size_t slash = host.find('\\'); slash != std::string::npos) {
    s.instance = host.substr(slash + 1);
    host.resize(slash);
  }
  s.host = host;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == query.npos ? "" : query.substr(amp + 1);
    size_t eq = pair.find('=');
    auto key = percentDecode(pair.substr(0, eq), true);
    auto value = percentDecode(eq == pair.npos ? "" : pair.substr(eq + 1), true);
    if (!key.ok()) return key.status();
    if (!value.ok()) return value.status();
    if (key.value() == "database") s.database = value.value();
    if (key.value() == "app name") s.appName = value.value();
  }
  return s;
}

Result<MariaDbSettings> mariaDbSettings(const std::string& text) {
  // [user[:password]@]tcp[(address)]/database?parseTime=true: the last "/"
  // ends the address, the last "@" before it the user information.
  MariaDbSettings s;
  size_t slash = text.rfind('/');
  if (slash == std::string::npos)
    return Status::Error("invalid DSN: missing the slash separating the database name");
  std::string_view head = std::string_view(text).substr(0, slash);
  std::string_view tail = std::string_view(text).substr(slash + 1);
  auto database = percentDecode(tail.substr(0, tail.find('?')), false);
  if (!database.ok()) return database.status();
  s.database = database.value();
  size_t at = head.rfind('@');
  if (at != head.npos) {
    std::string_view userinfo = head.substr(0, at);
    size_t colon = userinfo.find(':');
    s.user = userinfo.substr(0, colon);
    if (colon != userinfo.npos) s.password = userinfo.substr(colon + 1);
    head.remove_prefix(at + 1);
  }
  if (!head.starts_with("tcp")) return Status::Error("invalid DSN: unknown network");
  head.remove_prefix(3);
  if (head.empty()) return s;
  if (head.front() != '(' || head.back() != ')')
    return Status::Error("invalid DSN: network address not terminated (missing closing brace)");
  Status st = splitHostPort(head.substr(1, head.size() - 2), s.host, s.port);
  if (!st.ok()) return st;
  return s;
}

namespace {

Result<std::unique_ptr<SqlClient>> openClient(const TandrelConfigNew& cfg) {
  std::string type = databaseType(cfg);
  std::string uri = GetConnectionUri(cfg);
  if (type == "odbc") return openOdbc(uri);
  if (type == "mssql") {
    auto s = sqlServerSettings(uri);
    if (!s.ok()) return s.status();
    return openSqlServer(s.value());
  }
  if (type == "mysql") {
    auto s = mariaDbSettings(uri);
    if (!s.ok()) return s.status();
    return openMariaDb(s.value());
  }
  return Status::Error("sql: unknown driver \"" + (cfg.Database ? cfg.Database->Type : "") + "\"");
}

}  // namespace

Result<std::unique_ptr<SqlClient>> openDatabase(const TandrelConfigNew& cfg, EndRelay end) {
  auto client = openClient(cfg);
  if (!client.ok()) return client;
  return watchCalls(std::move(client.value()), sqlCallLimits(), std::move(end));
}

Result<std::unique_ptr<SqlClient>> connectDatabase(const TandrelConfigNew& cfg,
                                                   const EndRelay& end) {
  tlog::info("Connecting to database...");
  // Every client masks the password and connection string in its errors;
  // these are for errors of our own that might quote them.
  std::string password = cfg.Database ? cfg.Database->Password.value_or("") : "";
  auto mask = [&](const std::string& text) { return tlog::maskSecret(text, password); };
  auto db = openDatabase(cfg, end);
  if (!db.ok()) return Status::Error(kError21OpenConnection + mask(db.status().message()));
  Status st = db.value()->verify();
  if (!st.ok()) return Status::Error(kError22ValidateConnection + mask(st.message()));
  return db;
}

}  // namespace tandrel
