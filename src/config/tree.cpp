/*
 * Builds the nodes of the configuration tree and gives maps their case-insensitive keys. The
 * factories set the kind and the one field that goes with it. Names are lowered on the way in by
 * set() and again in find(), so both must use the same lowering or stored keys could not be found.
 */
#include "config/tree.h"

#include <algorithm>

namespace tandrel {

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    // Only A to Z change; other bytes, such as those of UTF-8 letters, pass through whatever the
    // locale.
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
  });
  return out;
}

ConfigNode::ConfigNode() = default;
ConfigNode::~ConfigNode() = default;
ConfigNode::ConfigNode(const ConfigNode&) = default;
ConfigNode::ConfigNode(ConfigNode&&) noexcept = default;
ConfigNode& ConfigNode::operator=(const ConfigNode&) = default;
ConfigNode& ConfigNode::operator=(ConfigNode&&) noexcept = default;

ConfigNode ConfigNode::Bool(bool v) {
  ConfigNode n;
  n.kind = Kind::Bool;
  n.boolean = v;
  return n;
}

ConfigNode ConfigNode::Int(int64_t v) {
  ConfigNode n;
  n.kind = Kind::Int;
  n.integer = v;
  return n;
}

ConfigNode ConfigNode::Float(double v) {
  ConfigNode n;
  n.kind = Kind::Float;
  n.number = v;
  return n;
}

ConfigNode ConfigNode::Text(std::string v) {
  ConfigNode n;
  n.kind = Kind::Text;
  n.text = std::move(v);
  return n;
}

ConfigNode ConfigNode::Other(std::string kindName) {
  ConfigNode n;
  n.kind = Kind::Other;
  n.text = std::move(kindName);
  return n;
}

const ConfigNode* ConfigNode::find(std::string_view key) const {
  std::string k = lowerAscii(key);
  for (const auto& [name, value] : entries) {
    if (name == k) return &value;
  }
  return nullptr;
}

ConfigNode* ConfigNode::find(std::string_view key) {
  // as_const selects the const overload; without it this would call itself forever.
  return const_cast<ConfigNode*>(std::as_const(*this).find(key));
}

ConfigNode& ConfigNode::set(std::string_view key, ConfigNode value) {
  // A repeated key overwrites the value in place and keeps its position.
  if (ConfigNode* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  entries.emplace_back(lowerAscii(key), std::move(value));
  return entries.back().second;
}

}  // namespace tandrel
