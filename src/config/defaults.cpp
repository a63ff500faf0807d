#include "config/defaults.h"

#include "config/config.h"
#include "config/decode.h"
#include "config/mode.h"

namespace tandrel {

namespace {

ConfigNode node(const std::string& v) { return ConfigNode::Text(v); }
ConfigNode node(int64_t v) { return ConfigNode::Int(v); }
ConfigNode node(bool v) { return ConfigNode::Bool(v); }
template <class T>
ConfigNode node(const std::optional<T>& v) {
  return node(*v);
}

// `value` is the default of a field of type T, absent when it has none.
template <class T>
void fill(ConfigNode& map, const char* key, const std::optional<T>& value) {
  if (value && !map.find(key)) map.set(key, node(*value));
}

// A section given as something other than a map is left as it is: decoding
// reports it.
template <class T>
void fill(ConfigNode& root, const char* section, const char* key, const std::optional<T>& value) {
  if (!value) return;
  ConfigNode* s = root.find(section);
  if (!s) s = &root.set(section, ConfigNode());
  if (s->kind == ConfigNode::Kind::Map) fill(*s, key, value);
}

// The mode the file selects, Mode's default included.
std::optional<RelayMode> fileMode(const ConfigNode& tree) {
  const ConfigNode* mode = tree.find("Mode");
  if (!mode) return RelayMode::File;
  auto text = toText(*mode);
  return text.ok() ? relayMode(text.value()) : std::nullopt;
}

// Whether a section whose defaults are those of mode `from` (absent: of
// every mode) takes them in a file of mode `mode`.
bool takesDefaults(std::optional<RelayMode> from, std::optional<RelayMode> mode) {
  return !from || from == mode;
}

}  // namespace

ConfigNode withDefaults(ConfigNode tree) {
  std::optional<RelayMode> mode = fileMode(tree);
#define TANDREL_FILL_ROOT(type, name, byDefault, ...) fill<type>(tree, #name, byDefault);
#define TANDREL_FILL_FIELD(type, name, byDefault, ...) fill<type>(tree, section, #name, byDefault);
#define TANDREL_FILL_SECTION(name, type, fields, defaultsFrom) \
  if (takesDefaults(defaultsFrom, mode)) {                     \
    const char* section = #name;                               \
    fields(TANDREL_FILL_FIELD)                                 \
  }
  TANDREL_ROOT_FIELDS(TANDREL_FILL_ROOT)
  TANDREL_SECTIONS(TANDREL_FILL_SECTION)
#undef TANDREL_FILL_ROOT
#undef TANDREL_FILL_FIELD
#undef TANDREL_FILL_SECTION
  return tree;
}

}  // namespace tandrel
