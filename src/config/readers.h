// Readers of the configuration file formats, each producing the generic
// tree (a map at the top). On a syntax error the text is the parser's own
// message with its position.
//
// The file is written by a person, but a broken or hostile one must not
// crash or exhaust the relay before it can say what is wrong, so every
// reader refuses nesting deeper than kMaxConfigDepth levels (the top-level
// map is level 1, a section level 2; a list counts as a level), and the
// YAML reader refuses aliases that expand to more than kMaxYamlNodes nodes.
// No real configuration comes close to either.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/status.h"
#include "config/tree.h"

namespace tandrel {

inline constexpr int kMaxConfigDepth = 64;
inline constexpr size_t kMaxYamlNodes = 10000;
// The reasons given when a limit is exceeded.
extern const char* const kTooDeep;
extern const char* const kTooManyYamlNodes;

Result<ConfigNode> readJson(std::string_view text);
Result<ConfigNode> readToml(std::string_view text);
// Scalar types follow the YAML 1.2 core schema: only true/false are truth
// values, and a quoted scalar is always text.
Result<ConfigNode> readYaml(std::string_view text);

}  // namespace tandrel
