// The defaults registered before decoding: Workers 10, Cloud.Server the
// production cloud host, Cloud.Endpoint "dispatch", Mode "file", and by the
// file's mode (compared exactly) the settings of the Files or Flex section.
#pragma once

#include "config/tree.h"

namespace tandrel {

// `tree` with every default the file lacks filled in. A default inside a
// section brings the section into being.
ConfigNode withDefaults(ConfigNode tree);

}  // namespace tandrel
