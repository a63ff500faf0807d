// Random identifiers.
#pragma once

#include <string>

#include "base/status.h"

namespace tandrel {

// A random (version 4, RFC 4122) UUID in its 36-character text form, lower
// case: "3f2a9c1e-7b4d-4e8a-9c0f-1d2e3f4a5b6c". Fails only when the system's
// random source does.
Result<std::string> newUuidV4();

}  // namespace tandrel
