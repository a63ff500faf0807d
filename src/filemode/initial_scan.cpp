#include "filemode/initial_scan.h"

#include <chrono>

#include "base/log.h"
#include "config/error_texts.h"
#include "delivery/retry.h"
#include "filemode/file_item.h"
#include "filemode/own_files.h"
#include "files/files.h"
#include "files/paths.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;

// Moves a scanned file into the processing path, never over a file that
// waits there under the same name; returns where it is then.
std::string moveIntoProcessing(const std::string& processing, const std::string& fileName) {
  tlog::info("Moving {} to {}", fileName, processing);
  const std::string dst = joinPath(processing, baseName(fileName));
  std::string moved;
  Status st = retry(25, 50ms, 1, [&] {
    auto r = moveNoReplace(fileName, processing, baseName(fileName));
    if (r.ok()) moved = r.value();
    return r.status();
  });
  if (st.ok()) return moved;
  tlog::error(kError08MoveFile, st.message(), fileName, dst);
  return fileName;
}

// Queues one directory entry, moving it into the processing path first
// when `move` is set.
void scanEntry(FileModeState& state, const std::string& dir, const std::string& name, bool move) {
  std::string fileName = joinPath(dir, name);
  if (skipOwnFile(state.own, fileName)) return;
  tlog::info("event: \"{}\": SCAN", fileName);
  auto status = statEntry(fileName);
  if (!status || skipEntry(state, fileName, *status)) return;
  FileIdentity read;
  auto content = readEntry(fileName, *status, "", &read);
  if (!content) return;
  if (move) fileName = moveIntoProcessing(*state.files.ProcessingPath, fileName);
  queueItem(state, fileItem(state, std::move(*content), *status, read, fileName));
}

// Files left in the processing directory by an earlier run were taken from
// the watched directory but never delivered (a refused delivery, or a stop
// mid-delivery); nothing else would ever pick them up again. With Keep the
// directory also holds every delivered file, so it is left alone then.
void queueStranded(FileModeState& state) {
  const TandrelConfigFileMode& files = state.files;
  if (!hasProcessingPath(files) || files.Keep) return;
  auto names = listDirectory(*files.ProcessingPath);
  if (!names.ok()) {
    tlog::error(kError07ScanDirectory + names.status().message());
    return;
  }
  for (const auto& name : names.value()) {
    if (state.stop.stop_requested()) return;
    scanEntry(state, *files.ProcessingPath, name, false);
  }
}

}  // namespace

TandrelConfigFileMode filesAsUsed(const TandrelConfigNew& cfg) {
  TandrelConfigFileMode files = *cfg.Files;
  if (!hasProcessingPath(files)) return files;
  if (!files.ProcessingPath->starts_with('/')) {
    files.ProcessingPath = joinPath(files.Path, *files.ProcessingPath);
  }
  files.Path = cleanPath(files.Path);
  return files;
}

Result<TandrelConfigFileMode> prepareFileMode(const TandrelConfigNew& cfg) {
  TandrelConfigFileMode files = filesAsUsed(cfg);
  if (!hasProcessingPath(files)) return files;
  tlog::info("Creating directory: {}", *files.ProcessingPath);
  Status st = makeDirectories(*files.ProcessingPath, 0777);
  if (!st.ok()) return Status::Error(kError06ProcessingPath + st.message());
  return files;
}

Status initialScan(FileModeState& state) {
  const TandrelConfigFileMode& files = state.files;
  tlog::info("Performing initial directory scan...");
  queueStranded(state);
  auto names = listDirectory(files.Path);
  if (!names.ok()) return Status::Error(kError07ScanDirectory + names.status().message());
  for (const auto& name : names.value()) {
    if (state.stop.stop_requested()) return Status();
    scanEntry(state, files.Path, name, hasProcessingPath(files));
  }
  tlog::info("Initial scan completed successfully");
  return Status();
}

void leaveWaitingFiles(FileModeState& state) {
  const std::string dir = cleanPath(state.files.Path);
  auto names = listDirectory(dir);
  if (!names.ok()) return;  // the watcher reports the directory's trouble
  std::lock_guard<std::mutex> lock(state.mu);
  for (const auto& name : names.value()) {
    std::string path = joinPath(dir, name);
    auto status = statLink(path);
    if (status.ok() && S_ISREG(status.value().st_mode)) {
      state.leftInPlace[path] = identityOf(status.value());
    }
  }
}

}  // namespace tandrel
