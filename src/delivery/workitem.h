// The work item every watcher produces and the queue the send workers take from.
#pragma once

#include <string>

#include "platform/channel.h"

struct WorkerData {
  std::string Data;    // what is delivered (base64 for files, rows and Flex responses)
  double ModTime = 0;  // seconds since the Unix epoch, whole
  std::string Path;    // where it came from; deleted after delivery unless Keep
  bool Keep = false;
};

// A hand-over queue: a put completes only when a send worker takes the item.
using SendChannel = Channel<WorkerData>;
