#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace tandrel {

// The compact JSON form of the record for the start-up log, fields in record
// order, absent values as null, secrets as "****".
std::string configDump(const TandrelConfigNew& cfg);

// The secrets `cfg` holds, none of which any output may show: the provider
// token, the proxy's password, the database password and the ODBC
// connection string, where present.
std::vector<std::string> configSecrets(const TandrelConfigNew& cfg);

}  // namespace tandrel
