// The work item every watcher produces and the queue the send workers take from.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/channel.h"
#include "files/files.h"

namespace tandrel {

class Spool;

// How an item's delivery ended.
enum class Delivery {
  Delivered,
  Refused,  // the service refused it (a 4xx but 408 and 429): no further attempt
  Failed,   // attempts used up, or no answer
  Kept,     // failed or refused, and kept in the spool to be sent again from there
};

struct WorkerData {
  std::string Data;    // what is delivered (base64 for files, rows and Flex responses)
  double ModTime = 0;  // seconds since the Unix epoch, whole
  std::string Path;    // where it came from (printed, and file.path of the dispatch payload)
  bool Keep = false;   // file mode only: leave the file in place after delivery
  // File mode, a large file: Data stays empty and this file's content is
  // delivered, base64-encoded as it is sent, so it is never held whole.
  std::shared_ptr<const OpenFile> DataFile = nullptr;
  // Set by the producer, so the send worker needs to know no mode:
  // "Sending rows to %s (proxy = %t)" instead of "Sending %s to %s (proxy = %t)".
  bool LogAsRows = false;
  // Database rows and Flex answers: kept here when their delivery fails or
  // is refused, to be sent again from there. Unset for files (they stay on disk) and
  // for items the spool sends again itself.
  Spool* SpoolOnFailure = nullptr;
  // When not empty, the request body as built before (an item the spool
  // sends again); Data is then empty.
  std::string Body = {};
  // Run first by the send worker that takes the item: the producer's work
  // that the workers do in parallel (file mode reads, hashes and encodes
  // the file here, and fills in the rest of the item). False: the item is
  // not sent, and the producer has seen to it.
  std::function<bool(WorkerData&)> Prepare = nullptr;
  // Run once after the outcome, with the status the service refused the
  // item with (0 unless the outcome is Refused); empty: nothing to settle.
  // A refused item is kept by its owner, as a failed one is: the refusal
  // may be the service's passing fault.
  std::function<void(Delivery, long refusedWith)> Settle = nullptr;
};

// A hand-over queue: a put completes only when a send worker takes the item.
using SendChannel = Channel<WorkerData>;

}  // namespace tandrel
