#pragma once

#include <string>

#include "base/status.h"

namespace tandrel {

// Writes `src` compressed with gzip to `dst`, with the permission bits and,
// where permitted, the owner of `src`; then removes `src`. On failure `src`
// stays and no partial `dst` is left behind.
Status gzipFile(const std::string& src, const std::string& dst);

}  // namespace tandrel
