#include "config/defaults.h"

#include "config/config.h"
#include "config/decode.h"
#include "config/mode.h"

namespace tandrel {

namespace {

void fill(ConfigNode& map, const char* key, ConfigNode value) {
  if (!map.find(key)) map.set(key, std::move(value));
}

// A section given as something other than a map is left as it is: decoding
// reports it.
void fill(ConfigNode& root, const char* section, const char* key, ConfigNode value) {
  ConfigNode* s = root.find(section);
  if (!s) s = &root.set(section, ConfigNode());
  if (s->kind == ConfigNode::Kind::Map) fill(*s, key, std::move(value));
}

// The mode the file selects, Mode's default included.
std::optional<RelayMode> fileMode(const ConfigNode& tree) {
  const ConfigNode* mode = tree.find("Mode");
  if (!mode) return RelayMode::File;
  auto text = toText(*mode);
  return text.ok() ? relayMode(text.value()) : std::nullopt;
}

}  // namespace

ConfigNode withDefaults(ConfigNode tree) {
  std::optional<RelayMode> mode = fileMode(tree);
  fill(tree, "Workers", ConfigNode::Int(10));
  fill(tree, "Cloud", "Server", ConfigNode::Text(kProductionCloudHost));
  fill(tree, "Cloud", "Endpoint", ConfigNode::Text("dispatch"));
  fill(tree, "Mode", ConfigNode::Text(modeName(RelayMode::File)));
  if (mode == RelayMode::File) {
    fill(tree, "Files", "ProcessingPath", ConfigNode::Text("processing"));
    fill(tree, "Files", "ProcessingCopy", ConfigNode::Bool(false));
    fill(tree, "Files", "Keep", ConfigNode::Bool(false));
    fill(tree, "Files", "AllowCreates", ConfigNode::Bool(false));
  } else if (mode == RelayMode::Flex) {
    fill(tree, "Flex", "PollingInterval", ConfigNode::Int(1));
    fill(tree, "Flex", "SocketTimeout", ConfigNode::Int(1));
    fill(tree, "Flex", "EnableComments", ConfigNode::Bool(false));
  }
  return tree;
}

}  // namespace tandrel
