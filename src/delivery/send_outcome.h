// How a send worker judges one answer of the cloud service.
#pragma once

#include "platform/status.h"

namespace tandrel {

// Below 400 delivered; 400-499 refused for good (a Stop); 500 and above
// worth another attempt. Logs the line that goes with each.
Status classifyStatus(long status);

}  // namespace tandrel
