// Readers of the configuration file formats, each producing the generic
// tree (a map at the top). On a syntax error the text is the parser's own
// message with its position.
#pragma once

#include <string_view>

#include "config/tree.h"
#include "platform/status.h"

Result<ConfigNode> readJson(std::string_view text);
Result<ConfigNode> readToml(std::string_view text);
// Scalar types follow the YAML 1.2 core schema: only true/false are truth
// values, and a quoted scalar is always text.
Result<ConfigNode> readYaml(std::string_view text);
