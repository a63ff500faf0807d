// Configurations that pass every rule and still cannot run: rejected before
// the mode starts, whichever way the record was made (file, legacy file or
// command line).
#pragma once

#include "config/config.h"

namespace tandrel {

// Prints one line on standard output for each reason `cfg` cannot run and
// returns false; true when it can.
bool checkRunnable(const TandrelConfigNew& cfg);

}  // namespace tandrel
