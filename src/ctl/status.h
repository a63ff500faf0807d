// `dispatch-tandrelctl status`: what waits and since when, read while the
// relay runs without disturbing it, and the relay's own live counters when
// it serves metrics.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"

namespace tandrel {

// Prints the status as text, or as one JSON object with `json`. `metrics`
// is the relay's metrics address ("host:port"), when it serves them.
void printStatus(const TandrelConfigNew& cfg, bool json, const std::optional<std::string>& metrics);

}  // namespace tandrel
