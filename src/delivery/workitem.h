// The work item every watcher produces and the queue the send workers take from.
#pragma once

#include <functional>
#include <string>

#include "platform/channel.h"

struct WorkerData {
  std::string Data;    // what is delivered (base64 for files, rows and Flex responses)
  double ModTime = 0;  // seconds since the Unix epoch, whole
  std::string Path;    // where it came from (printed, and file.path of the dispatch payload)
  bool Keep = false;   // file mode only: leave the file in place after delivery
  // Set by the producer, so the send worker needs to know no mode:
  // "Sending rows to %s (proxy = %t)" instead of "Sending %s to %s (proxy = %t)".
  bool LogAsRows = false;
  // Run once after the outcome; empty: nothing to settle.
  std::function<void(bool delivered)> Settle = nullptr;
};

// A hand-over queue: a put completes only when a send worker takes the item.
using SendChannel = Channel<WorkerData>;
