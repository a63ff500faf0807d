// The defaults of schema.h, filled in before decoding: those of the
// top-level keys and of the sections of every mode always, those of a
// section that belongs to a mode only in a file of that mode (Mode compared
// exactly, "file" when absent).
#pragma once

#include "config/tree.h"

namespace tandrel {

// `tree` with every default the file lacks filled in. A default inside a
// section brings the section into being.
ConfigNode withDefaults(ConfigNode tree);

}  // namespace tandrel
