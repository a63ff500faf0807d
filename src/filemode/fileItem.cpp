/*
 * Turns bytes already in memory into a work item with an empty Settle, dropping the file time's
 * nanoseconds.
 */
#include "filemode/fileItem.h"

#include "platform/crypto.h"

WorkerData fileItem(std::string bytes, const struct stat& status, const std::string& path,
                    bool keep) {
  WorkerData item;
  item.Data = base64Encode(bytes);
  item.ModTime = static_cast<double>(status.st_mtim.tv_sec);
  item.Path = path;
  item.Keep = keep;
  return item;
}
