#include "config/validate.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/filled.h"
#include "config/mode.h"
#include "platform/url.h"

namespace tandrel {

namespace {

// A rule's verdict: its message when it fails, null when it passes.
using Rule = const char*;

template <class T>
Rule required(const T& v) {
  return filled(v) ? nullptr : "cannot be blank";
}

template <class T>
Rule present(const std::optional<T>& v) {
  return v ? nullptr : "is required";
}

template <class T>
Rule absent(const std::optional<T>& v) {
  return v ? "must be blank" : nullptr;
}

Rule oneOf(const std::string& v, std::initializer_list<std::string_view> values) {
  if (v.empty() || std::find(values.begin(), values.end(), v) != values.end()) return nullptr;
  return "must be a valid value";
}

Rule oneOf(const std::optional<std::string>& v, std::initializer_list<std::string_view> values) {
  return v ? oneOf(*v, values) : nullptr;
}

Rule knownMode(const std::string& v) {
  return v.empty() || relayMode(v) ? nullptr : "must be a valid value";
}

Rule url(const std::optional<std::string>& v) {
  return !v || v->empty() || isValidUrl(*v) ? nullptr : "must be a valid URL";
}

bool is(const std::optional<std::string>& v, std::string_view text) { return v && *v == text; }

// The failing fields of one record.
class Errors {
 public:
  // Records the first failing rule of `field`, in the order given.
  void check(const char* field, std::initializer_list<Rule> rules) {
    for (Rule r : rules) {
      if (r) {
        list_.emplace_back(field, r);
        return;
      }
    }
  }

  template <class S>
  void section(const char* field, const std::optional<S>& s) {
    if (s) section(field, *s);
  }

  template <class S>
  void section(const char* field, const S& s) {
    Status st = Validate(s);
    if (!st.ok()) list_.emplace_back(field, "(" + st.message() + ")");
  }

  Status status() {
    if (list_.empty()) return Status();
    std::sort(list_.begin(), list_.end());
    std::string text;
    for (const auto& [field, message] : list_) {
      if (!text.empty()) text += "; ";
      text += field + ": " + message;
    }
    return Status::Error(text + ".");
  }

 private:
  std::vector<std::pair<std::string, std::string>> list_;
};

}  // namespace

Status Validate(const TandrelConfigCloud& c) {
  Errors e;
  e.check("ProviderToken", {required(c.ProviderToken)});
  if (c.Endpoint == "dispatch") e.check("DestinationId", {required(c.DestinationId)});
  e.check("Server",
          {required(c.Server), oneOf(c.Server, {kDevelopmentCloudHost, kProductionCloudHost})});
  e.check("Endpoint", {required(c.Endpoint), oneOf(c.Endpoint, {"avl", "dispatch"})});
  e.check("HTTPProxyURL", {url(c.HTTPProxyURL)});
  return e.status();
}

Status Validate(const TandrelConfigFileMode& f) {
  Errors e;
  e.check("ProcessingPath", {required(f.ProcessingPath)});
  e.check("ProcessingCopy", {present(f.ProcessingCopy)});
  return e.status();
}

Status Validate(const TandrelConfigDatabaseMode& d) {
  Errors e;
  bool odbc = d.Type == "odbc";
  e.check("Type", {required(d.Type), oneOf(d.Type, {"mysql", "mssql", "odbc"})});
  e.check("PollingInterval", {required(d.PollingInterval)});
  e.check("OdbcUri", {odbc ? required(d.OdbcUri) : absent(d.OdbcUri)});
  e.check("Host", {odbc ? absent(d.Host) : required(d.Host)});
  e.check("Port", {odbc ? absent(d.Port) : required(d.Port)});
  e.check("User", {odbc ? absent(d.User) : required(d.User)});
  e.check("Password", {odbc ? absent(d.Password) : required(d.Password)});
  e.check("DatabaseName", {odbc ? absent(d.DatabaseName) : required(d.DatabaseName)});
  bool simple = is(d.QueryMode, "simple");
  e.check("Table", {simple ? required(d.Table) : absent(d.Table)});
  e.check("DateCol", {simple ? required(d.DateCol) : absent(d.DateCol)});
  e.check("Query", {is(d.QueryMode, "custom") ? required(d.Query) : absent(d.Query)});
  e.check("QueryDirectory",
          {is(d.QueryMode, "file") ? required(d.QueryDirectory) : absent(d.QueryDirectory)});
  return e.status();
}

Status Validate(const TandrelConfigFlexMode& f) {
  Errors e;
  e.check("DexServerHost", {required(f.DexServerHost)});
  e.check("DexServerPort", {required(f.DexServerPort)});
  if (!f.QueryDirectory) e.check("QueryXML", {required(f.QueryXML)});
  if (!f.QueryXML) e.check("QueryDirectory", {required(f.QueryDirectory)});
  return e.status();
}

Status Validate(const TandrelConfigAvlMode& a) {
  Errors e;
  e.check("IdField", {required(a.IdField)});
  e.check("LatitudeField", {required(a.LatitudeField)});
  e.check("LongitudeField", {required(a.LongitudeField)});
  e.check("CoordinateFormat", {oneOf(a.CoordinateFormat, {"redalert"})});
  return e.status();
}

Status Validate(const TandrelConfigNew& cfg) {
  Errors e;
  e.check("Mode", {knownMode(cfg.Mode)});
  e.check("Workers", {required(cfg.Workers)});
  e.section("Cloud", cfg.Cloud);
  e.section("Files", cfg.Files);
  e.section("Database", cfg.Database);
  e.section("Flex", cfg.Flex);
  e.section("Avl", cfg.Avl);
  return e.status();
}

}  // namespace tandrel
