// The only place the relay's process ends.
#pragma once

#include "base/ending.h"

namespace tandrel {

// Writes the ending's line at its level and ends the process with its exit
// status. Of endings that come at once the first wins: the others write
// nothing and wait for the end.
[[noreturn]] void endRelay(const Ending& ending);

// Ends the process with `status` and no line of its own, unless another
// ending came first.
[[noreturn]] void exitRelay(int status);

}  // namespace tandrel
