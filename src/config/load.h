#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

namespace tandrel {

// Reads the configuration file of the working directory (or, failing that,
// the command line `args`, program name first). Prints its own messages on
// standard output; absent when nothing usable was found.
std::optional<TandrelConfigNew> loadConfig(const std::vector<std::string>& args);

}  // namespace tandrel
