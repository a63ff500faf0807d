// How a send worker judges one answer of the cloud service and what it does
// with the item's file afterwards.
#pragma once

#include "delivery/workitem.h"
#include "platform/status.h"

// Below 400 delivered; 400-499 refused for good (a Stop); 500 and above
// worth another attempt. Logs the line that goes with each.
Status classifyStatus(long status);

// After the last attempt: a delivered file is removed unless the item says
// Keep; a file whose delivery failed stays where it is, so no call data is
// lost, and the log says so.
void settleFile(const WorkerData& item, bool delivered);
