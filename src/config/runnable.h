// Configurations that pass every rule and still cannot run: rejected before
// the mode starts, whichever way the record was made (file, legacy file or
// command line).
#pragma once

#include "config/config.h"
#include "config/mode.h"

namespace tandrel {

// What the mode `mode` needs of `cfg` beyond what every mode does: prints
// one line on standard output for each reason `cfg` cannot run in it and
// returns false; true when it can. Each mode says (app/modes.h).
using ModeNeeds = bool (*)(RelayMode mode, const TandrelConfigNew& cfg);

// Prints one line on standard output for each reason `cfg` cannot run and
// returns false; true when it can.
bool checkRunnable(const TandrelConfigNew& cfg, ModeNeeds needs);

}  // namespace tandrel
