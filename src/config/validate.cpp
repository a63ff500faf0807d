#include "config/validate.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/endpoint.h"
#include "config/filled.h"
#include "config/mode.h"
#include "text/url.h"

namespace tandrel {

namespace {

// A rule's verdict: its message when it fails, null when it passes. The
// rules are callables, so that a line of schema.h can name them.
using Rule = const char*;

constexpr auto required = [](const auto& v) -> Rule {
  return filled(v) ? nullptr : "cannot be blank";
};

// For an optional this asks only whether a value is held, so a stored false passes.
constexpr auto present = [](const auto& v) -> Rule { return v ? nullptr : "is required"; };

// A zero or empty value still counts as given: Port 0 in an odbc section fails with "must be
// blank".
constexpr auto absent = [](const auto& v) -> Rule { return v ? "must be blank" : nullptr; };

Rule matchesOneOf(const std::string& v, std::initializer_list<std::string_view> values) {
  if (v.empty() || std::find(values.begin(), values.end(), v) != values.end()) return nullptr;
  return "must be a valid value";
}

Rule matchesOneOf(const std::optional<std::string>& v,
                  std::initializer_list<std::string_view> values) {
  return v ? matchesOneOf(*v, values) : nullptr;
}

// Empty text passes: `required` says so.
template <class... V>
auto oneOf(V... values) {
  // The values are captured by copy and viewed only during the call. The comparison is exact,
  // letter case included, so "MSSQL" is refused.
  return [=](const auto& v) -> Rule { return matchesOneOf(v, {std::string_view(values)...}); };
}

constexpr auto knownMode = [](const std::string& v) -> Rule {
  return v.empty() || relayMode(v) ? nullptr : "must be a valid value";
};

constexpr auto url = [](const std::optional<std::string>& v) -> Rule {
  return !v || v->empty() || isValidUrl(*v) ? nullptr : "must be a valid URL";
};

bool is(const std::optional<std::string>& v, std::string_view text) { return v && *v == text; }

// The failing fields of one record.
class Errors {
 public:
  // Records the first failing rule of `field`, in the order given.
  void check(const char* field, std::initializer_list<Rule> rules) {
    // One call adds at most one entry, but a second call for the same field can add another.
    for (Rule r : rules) {
      if (r) {
        list_.emplace_back(field, r);
        return;
      }
    }
  }

  // The rules of schema.h for one field.
  template <class T, class... R>
  void field(const char* name, const T& value, const R&... rules) {
    // All the rules run before check() picks the first message, so a rule must cope with values
    // that an earlier one refuses, such as empty text.
    check(name, {rules(value)...});
  }

  // Overload resolution prefers this one for an optional section; an absent section adds nothing.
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
    // Pairs sort by field, then message, so the text does not depend on the order of the checks.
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

// Expands only where locals named `e` and `record` exist; __VA_OPT__ drops the comma for a field
// without rules.
#define TANDREL_CHECK(type, name, byDefault, show, ...) \
  e.field(#name, record.name __VA_OPT__(, ) __VA_ARGS__);

}  // namespace

// Each Validate checks the rules of schema.h, then those across fields.

Status Validate(const TandrelConfigCloud& record) {
  Errors e;
  TANDREL_CLOUD_FIELDS(TANDREL_CHECK)
  if (endpointNamed(record.Endpoint) == Endpoint::Dispatch) {
    e.check("DestinationId", {required(record.DestinationId)});
  }
  return e.status();
}

Status Validate(const TandrelConfigFileMode& record) {
  Errors e;
  TANDREL_FILES_FIELDS(TANDREL_CHECK)
  return e.status();
}

Status Validate(const TandrelConfigDatabaseMode& record) {
  Errors e;
  TANDREL_DATABASE_FIELDS(TANDREL_CHECK)
  bool odbc = record.Type == "odbc";
  // The two ways to connect exclude each other: odbc takes OdbcUri alone, and any other Type, even
  // an invalid one, needs the five server fields.
  e.check("OdbcUri", {odbc ? required(record.OdbcUri) : absent(record.OdbcUri)});
  e.check("Host", {odbc ? absent(record.Host) : required(record.Host)});
  e.check("Port", {odbc ? absent(record.Port) : required(record.Port)});
  e.check("User", {odbc ? absent(record.User) : required(record.User)});
  e.check("Password", {odbc ? absent(record.Password) : required(record.Password)});
  e.check("DatabaseName", {odbc ? absent(record.DatabaseName) : required(record.DatabaseName)});
  // Without a QueryMode none of the three comparisons holds, so all four query fields must be
  // absent.
  bool simple = is(record.QueryMode, "simple");
  e.check("Table", {simple ? required(record.Table) : absent(record.Table)});
  e.check("DateCol", {simple ? required(record.DateCol) : absent(record.DateCol)});
  e.check("Query",
          {is(record.QueryMode, "custom") ? required(record.Query) : absent(record.Query)});
  e.check("QueryDirectory", {is(record.QueryMode, "file") ? required(record.QueryDirectory)
                                                          : absent(record.QueryDirectory)});
  return e.status();
}

// Each query field is required only while the other is absent. With neither given both are
// reported; with an empty QueryDirectory and no QueryXML, only QueryDirectory is.
Status Validate(const TandrelConfigFlexMode& record) {
  Errors e;
  TANDREL_FLEX_FIELDS(TANDREL_CHECK)
  if (!record.QueryDirectory) e.check("QueryXML", {required(record.QueryXML)});
  if (!record.QueryXML) e.check("QueryDirectory", {required(record.QueryDirectory)});
  return e.status();
}

Status Validate(const TandrelConfigAvlMode& record) {
  Errors e;
  TANDREL_AVL_FIELDS(TANDREL_CHECK)
  return e.status();
}

Status Validate(const TandrelConfigNew& record) {
  Errors e;
  TANDREL_ROOT_FIELDS(TANDREL_CHECK)
#define TANDREL_CHECK_SECTION(name, type, fields, defaultsFrom) e.section(#name, record.name);
  TANDREL_SECTIONS(TANDREL_CHECK_SECTION)
#undef TANDREL_CHECK_SECTION
  return e.status();
}

#undef TANDREL_CHECK

}  // namespace tandrel
