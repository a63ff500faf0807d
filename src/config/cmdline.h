#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

namespace tandrel {

// The database polling interval of a command line that gives none. A legacy
// file without one takes it too: a database is never polled without pause.
inline constexpr int64_t kCommandLinePollingInterval = 5;

// What the command line (program name first) asks for: a record, the
// usage text (-h/--help, already printed; start-up then ends with status
// 0), or nothing usable (the parser's message and the usage text already
// printed on standard output).
struct CommandLine {
  std::optional<TandrelConfigNew> config;
  bool help = false;
};
CommandLine readCommandLine(const std::vector<std::string>& args);

}  // namespace tandrel
