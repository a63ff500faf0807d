// What the send workers and the heartbeat share about reaching the cloud
// service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

// `text` with every occurrence of the provider token replaced by "****".
std::string maskToken(std::string_view text, std::string_view token);

// Cloud.HTTPProxyURL when present, after logging `announce`; a value that is
// no URL ends the process with "[ERROR - 10] ...".
std::optional<std::string> configuredProxy(const TandrelConfigCloud& cloud,
                                           std::string_view announce);
