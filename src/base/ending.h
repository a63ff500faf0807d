// How the relay ends when going on is pointless. Only the executable ends
// the process: code on the main thread returns the failure as a Status,
// whose text becomes the fatal line (exit status 1); code on a thread of
// its own, and the watches of calls that never return, hand an Ending to
// the EndRelay the executable supplies.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "base/log.h"

namespace tandrel {

struct Ending {
  tlog::Level level;
  std::string line;
  int status;  // the process's exit status
};

// The line at fatal level, exit status 1.
inline Ending fatalEnding(std::string line) { return {tlog::Level::Fatal, std::move(line), 1}; }

// A peer the relay cannot work without is out of reach: the line at error
// level and exit status 255, so that the service manager starts the relay
// afresh.
inline Ending unreachableEnding(std::string line) {
  return {tlog::Level::Error, std::move(line), 255};
}

// Logs the ending's line and ends the process; of endings that come at
// once, the first wins. In the relay it never returns; where it does (in a
// test), the caller stops what it was doing.
using EndRelay = std::function<void(const Ending&)>;

}  // namespace tandrel
