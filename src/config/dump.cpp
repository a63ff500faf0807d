#include "config/dump.h"

#include "text/json_writer.h"
#include "text/url.h"

namespace tandrel {

namespace {

const char* kMask = "****";

// How the dump shows a field (the dump column of schema.h).
enum Show { Shown, Masked, PasswordMasked };

void value(JsonWriter& w, const std::string& v, Show show) {
  switch (show) {
    case Shown: w.string(v); break;
    case Masked: w.string(kMask); break;
    case PasswordMasked: w.string(maskUrlPassword(v)); break;
  }
}

void value(JsonWriter& w, int64_t v, Show show) { show == Masked ? w.string(kMask) : w.integer(v); }

void value(JsonWriter& w, bool v, Show show) { show == Masked ? w.string(kMask) : w.boolean(v); }

template <class T>
void value(JsonWriter& w, const std::optional<T>& v, Show show) {
  // The cast makes both branches void, as the conditional requires.
  v ? value(w, *v, show) : (void)w.null();
}

#define TANDREL_DUMP_FIELD(type, name, byDefault, show, ...) \
  w.key(#name);                                              \
  value(w, record.name, show);

template <class S, class F>
void section(JsonWriter& w, const S& record, F writeFields) {
  w.beginObject();
  writeFields(w, record);
  w.endObject();
}

template <class S, class F>
void section(JsonWriter& w, const std::optional<S>& record, F writeFields) {
  record ? section(w, *record, writeFields) : (void)w.null();
}

// The field macro refers to w and record by name, so these parameters cannot be renamed alone.
void rootFields(JsonWriter& w, const TandrelConfigNew& record) {
  TANDREL_ROOT_FIELDS(TANDREL_DUMP_FIELD)
}

}  // namespace

std::string configDump(const TandrelConfigNew& cfg) {
  JsonWriter json;
  json.beginObject();
  rootFields(json, cfg);
#define TANDREL_DUMP_SECTION(name, type, fields, defaultsFrom) \
  json.key(#name);                                             \
  section(json, cfg.name, [](JsonWriter& w, const auto& record) { fields(TANDREL_DUMP_FIELD) });
  TANDREL_SECTIONS(TANDREL_DUMP_SECTION)
#undef TANDREL_DUMP_SECTION
  json.endObject();
  return json.take();
}

#undef TANDREL_DUMP_FIELD

std::vector<std::string> configSecrets(const TandrelConfigNew& cfg) {
  std::vector<std::string> secrets{cfg.Cloud.ProviderToken};
  if (cfg.Cloud.HTTPProxyURL) {
    if (auto pw = urlPassword(*cfg.Cloud.HTTPProxyURL)) secrets.push_back(*pw);
  }
  if (cfg.Database) {
    if (cfg.Database->Password) secrets.push_back(*cfg.Database->Password);
    if (cfg.Database->OdbcUri) secrets.push_back(*cfg.Database->OdbcUri);
  }
  return secrets;
}

}  // namespace tandrel
