#include "config/cmdline.h"

// Placeholder until the command line lands.
std::optional<TandrelConfigNew> configFromCommandLine(const std::vector<std::string>&) {
  return std::nullopt;
}
