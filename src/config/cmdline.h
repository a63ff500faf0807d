#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

// Builds the configuration from the command line (program name first).
// Prints the parser's messages and the usage text on standard output and
// returns absent on error; -h/--help prints the usage and exits with 0.
std::optional<TandrelConfigNew> configFromCommandLine(const std::vector<std::string>& args);
