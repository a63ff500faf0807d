#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

// The compact JSON form of the record for the start-up log, fields in record
// order, absent values as null, secrets as "****".
std::string configDump(const TandrelConfigNew& cfg);

// The password in a URL's user information, when there is one.
std::optional<std::string> urlPassword(std::string_view url);
// The URL with the password of its user information replaced by "****".
std::string maskUrlPassword(std::string_view url);
