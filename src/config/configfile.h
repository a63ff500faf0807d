// Locating and reading the configuration file: base name "config" in a
// directory, the first existing candidate in a fixed order of extensions.
#pragma once

#include <cstddef>
#include <filesystem>

#include "base/status.h"
#include "config/tree.h"

namespace tandrel {

// No real configuration comes close; a larger file is refused unread.
inline constexpr size_t kMaxConfigFileSize = 1 << 20;

// Reads the first of config.json, .toml, .yaml, .yml, .properties, .props,
// .prop, .hcl, .tfvars, .dotenv, .env, .ini in `dir` (absolute) that exists
// and is not a directory. Fails when none exists, when it cannot be read,
// when it is larger than kMaxConfigFileSize, when its format has no reader,
// or on a syntax error. The candidate that was read is stored in `found`
// when given.
Result<ConfigNode> readConfigFile(const std::filesystem::path& dir,
                                  std::filesystem::path* found = nullptr);

}  // namespace tandrel
