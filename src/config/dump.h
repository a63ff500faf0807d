#pragma once

#include <string>

#include "config/config.h"

namespace tandrel {

// The compact JSON form of the record for the start-up log, fields in record
// order, absent values as null, secrets as "****".
std::string configDump(const TandrelConfigNew& cfg);

}  // namespace tandrel
