#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

namespace tandrel {

// What the command line (program name first) asks for: a record, the
// usage text (-h/--help, already printed), or nothing usable (the parser's
// message and the usage text already printed on standard output).
struct CommandLine {
  std::optional<TandrelConfigNew> config;
  bool help = false;
};
CommandLine readCommandLine(const std::vector<std::string>& args);

// Builds the configuration from the command line (program name first).
// Prints the parser's messages and the usage text on standard output and
// returns absent on error; -h/--help prints the usage and exits with 0.
std::optional<TandrelConfigNew> configFromCommandLine(const std::vector<std::string>& args);

}  // namespace tandrel
