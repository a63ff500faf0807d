// Test support, for tests that link delivery: the body a spool directory
// keeps.
#pragma once

#include <string>

#include "delivery/spool.h"
#include "files/disk_queue.h"
#include "files/files.h"

namespace tandrel {

// The body of the one record in the spool directory `dir`, or why there is
// none.
inline std::string onlySpooledBody(const std::string& dir) {
  auto ids = DiskQueue::recordIds(dir);
  if (!ids.ok() || ids.value().size() != 1) return "not one record";
  auto record = readWholeFile(dir + "/" + ids.value()[0]);
  auto item = decodeSpooledItem(record.ok() ? record.value() : "");
  return item.ok() ? item.value().body : item.status().message();
}

}  // namespace tandrel
