#include "filemode/initial_scan.h"

#include <chrono>

#include "config/error_texts.h"
#include "delivery/retry.h"
#include "filemode/file_item.h"
#include "filemode/own_files.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

using namespace std::chrono_literals;

// Moves a scanned file into the processing path; returns where it is then.
std::string moveIntoProcessing(const std::string& processing, const std::string& fileName) {
  tlog::info("Moving {} to {}", fileName, processing);
  const std::string dst = joinPath(processing, baseName(fileName));
  Status st = retry(25, 50ms, 1, [&] { return renamePath(fileName, dst); });
  if (st.ok()) return dst;
  tlog::error(kError08MoveFile, st.message(), fileName, dst);
  return fileName;
}

// Queues one directory entry, moving it into the processing path first
// when `move` is set.
void scanEntry(const TandrelConfigFileMode& files, SendChannel& sendChannel, const std::string& dir,
               const std::string& name, bool move) {
  std::string fileName = joinPath(dir, name);
  if (skipOwnFile(fileName)) return;
  tlog::info("event: \"{}\": SCAN", fileName);
  auto status = statEntry(fileName);
  if (!status || skipDirectory(fileName, *status)) return;
  auto bytes = readEntry(fileName, "");
  if (!bytes) return;
  if (move) fileName = moveIntoProcessing(*files.ProcessingPath, fileName);
  sendChannel.put(fileItem(std::move(*bytes), *status, fileName, files.Keep));
}

// Files left in the processing directory by an earlier run were taken from
// the watched directory but never delivered (a refused delivery, or a stop
// mid-delivery); nothing else would ever pick them up again. With Keep the
// directory also holds every delivered file, so it is left alone then.
void queueStranded(const TandrelConfigFileMode& files, SendChannel& sendChannel) {
  if (!hasProcessingPath(files) || files.Keep) return;
  auto names = listDirectory(*files.ProcessingPath);
  if (!names.ok()) {
    tlog::error(kError07ScanDirectory + names.status().message());
    return;
  }
  for (const auto& name : names.value()) {
    scanEntry(files, sendChannel, *files.ProcessingPath, name, false);
  }
}

}  // namespace

void prepareFileMode(TandrelConfigNew& cfg) {
  TandrelConfigFileMode& files = *cfg.Files;
  if (!hasProcessingPath(files)) return;
  if (!files.ProcessingPath->starts_with('/')) {
    files.ProcessingPath = joinPath(files.Path, *files.ProcessingPath);
  }
  files.Path = cleanPath(files.Path);
  tlog::info("Creating directory: {}", *files.ProcessingPath);
  Status st = makeDirectories(*files.ProcessingPath, 0777);
  if (!st.ok()) tlog::fatal(kError06ProcessingPath + st.message());
}

void initialScan(const TandrelConfigNew& cfg, SendChannel& sendChannel) {
  const TandrelConfigFileMode& files = *cfg.Files;
  tlog::info("Performing initial directory scan...");
  queueStranded(files, sendChannel);
  auto names = listDirectory(files.Path);
  if (!names.ok()) tlog::fatal(kError07ScanDirectory + names.status().message());
  for (const auto& name : names.value()) {
    scanEntry(files, sendChannel, files.Path, name, hasProcessingPath(files));
  }
  tlog::info("Initial scan completed successfully");
}
