#include "filemode/file_item.h"

#include "config/error_texts.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/log.h"

bool hasProcessingPath(const TandrelConfigFileMode& files) {
  return files.ProcessingPath && !files.ProcessingPath->empty();
}

std::optional<struct stat> statEntry(const std::string& path) {
  auto status = statPath(path);
  if (status.ok()) return status.value();
  tlog::debug(status.status().message());
  return std::nullopt;
}

bool skipDirectory(const std::string& path, const struct stat& status) {
  if (!S_ISDIR(status.st_mode)) return false;
  tlog::info("{} is a directory. Skipping", path);
  return true;
}

std::optional<std::string> readEntry(const std::string& path, std::string_view errorPrefix) {
  auto bytes = readWholeFile(path);
  if (bytes.ok()) return std::move(bytes.value());
  tlog::error(std::string(errorPrefix) + bytes.status().message());
  return std::nullopt;
}

WorkerData fileItem(std::string bytes, const struct stat& status, const std::string& path,
                    bool keep) {
  WorkerData item;
  item.Data = base64Encode(bytes);
  item.ModTime = static_cast<double>(status.st_mtim.tv_sec);
  item.Path = path;
  item.Keep = keep;
  item.Settle = [path, keep](bool delivered) { settleFile(path, keep, delivered); };
  return item;
}

void settleFile(const std::string& path, bool keep, bool delivered) {
  if (keep) return;
  if (!delivered) {
    tlog::error(kError14KeptFile, path);
    return;
  }
  tlog::info("Removing {}", path);
  if (Status st = removePath(path); !st.ok()) tlog::error(kError14RemoveFile, path, st.message());
}
