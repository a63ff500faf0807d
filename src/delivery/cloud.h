// What the send workers and the heartbeat share about reaching the cloud
// service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

// Cloud.HTTPProxyURL when present, after logging `announce`; a value that is
// no URL ends the process with "[ERROR - 10] ...".
std::optional<std::string> configuredProxy(const TandrelConfigCloud& cloud,
                                           std::string_view announce);
