// The cloud hosts, alone in this file so that one build can link the relay
// twice: with the hosts it was configured with (the relay the tests run) and
// with the default hosts (the relay the package ships).
#include "config/config.h"

namespace tandrel {

const char* const kProductionCloudHost = TANDREL_CLOUD_HOST;
const char* const kDevelopmentCloudHost = TANDREL_CLOUD_DEV_HOST;

}  // namespace tandrel
