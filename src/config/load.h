#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/cmdline.h"
#include "config/runnable.h"

namespace tandrel {

// Reads the configuration file of the working directory or, failing that,
// the command line `args` (program name first), printing its own messages
// on standard output: the record, none (the reasons printed), or the usage
// text asked for on the command line (printed). A record its mode `needs`
// more of is none.
CommandLine loadConfig(const std::vector<std::string>& args, ModeNeeds needs);

}  // namespace tandrel
