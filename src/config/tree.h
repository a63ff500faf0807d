// The generic value tree that every configuration reader produces and the
// decoder reads. Map keys are stored in small letters, because keys match
// without regard to letter case at every level; a null value is left out of
// its map, so null and absent mean the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel {

struct ConfigNode {
  // Other: a value no field can take (a list, a date); `text` names its kind.
  enum class Kind { Bool, Int, Float, Text, Map, Other };

  Kind kind = Kind::Map;
  bool boolean = false;
  int64_t integer = 0;
  double number = 0;
  std::string text;
  std::vector<std::pair<std::string, ConfigNode>> entries;  // Map only

  // Defined where ConfigNode is complete: the list of pairs of ConfigNode
  // inside it must not be instantiated earlier (clang with libstdc++ would).
  ConfigNode();
  ~ConfigNode();
  ConfigNode(const ConfigNode&);
  ConfigNode(ConfigNode&&) noexcept;
  ConfigNode& operator=(const ConfigNode&);
  ConfigNode& operator=(ConfigNode&&) noexcept;

  static ConfigNode Bool(bool v);
  static ConfigNode Int(int64_t v);
  static ConfigNode Float(double v);
  static ConfigNode Text(std::string v);
  static ConfigNode Other(std::string kindName);

  // The member named `key` (any letter case), or null when absent.
  const ConfigNode* find(std::string_view key) const;
  ConfigNode* find(std::string_view key);
  // Stores `value` under `key`; a key given again replaces the earlier value.
  ConfigNode& set(std::string_view key, ConfigNode value);
};

std::string lowerAscii(std::string_view s);

}  // namespace tandrel
