// Locating and reading the configuration file: base name "config" in a
// directory, the first existing candidate in a fixed order of extensions.
#pragma once

#include <filesystem>

#include "config/tree.h"
#include "platform/status.h"

// Reads the first of config.json, .toml, .yaml, .yml, .properties, .props,
// .prop, .hcl, .tfvars, .dotenv, .env, .ini in `dir` (absolute) that exists
// and is not a directory. Fails when none exists, when it cannot be read,
// when its format has no reader, or on a syntax error.
Result<ConfigNode> readConfigFile(const std::filesystem::path& dir);
