#include "database/connection.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "config/error_texts.h"
#include "platform/log.h"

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

[[noreturn]] void exitConnectionFailure(const std::string& line) {
  tlog::error(line);
  std::fflush(nullptr);
  _exit(255);
}

}  // namespace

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

Result<std::unique_ptr<SqlClient>> openDatabase(const TandrelConfigNew& cfg) {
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

std::unique_ptr<SqlClient> connectDatabase(const TandrelConfigNew& cfg) {
  tlog::info("Connecting to database...");
  // Every client masks the password and connection string in its errors;
  // these are for errors of our own that might quote them.
  std::string password = cfg.Database ? cfg.Database->Password.value_or("") : "";
  auto mask = [&](const std::string& text) { return tlog::maskSecret(text, password); };
  auto db = openDatabase(cfg);
  if (!db.ok()) exitConnectionFailure(kError21OpenConnection + mask(db.status().message()));
  Status st = db.value()->verify();
  if (!st.ok()) exitConnectionFailure(kError22ValidateConnection + mask(st.message()));
  return std::move(db.value());
}
