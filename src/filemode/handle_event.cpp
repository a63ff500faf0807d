#include "filemode/handle_event.h"

#include "base/log.h"
#include "config/error_texts.h"
#include "delivery/retry.h"
#include "filemode/event_text.h"
#include "filemode/file_item.h"
#include "files/files.h"
#include "files/paths.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;

Status copyFailed(const char* what, const std::string& dst, const Status& err) {
  tlog::error(kError16CopyAttempt, what, dst, err.message());
  return err;
}

// One copy attempt. The copy is made without a name and named only once
// complete, never over a file that waits under the same name: that one
// gets a numbered name ("call~2.xml"). `dst` becomes the copy's path.
Status copyOnce(const std::string& src, const std::string& dir, std::string& dst) {
  tlog::info("Copying {} to {}", src, dst);
  auto in = openRegularFile(src);
  if (!in.ok()) return copyFailed("create", dst, in.status());
  bool writing = false;
  auto copied = copyNoReplace(in.value(), dir, baseName(src), &writing);
  closeFile(in.value(), src);
  if (!copied.ok()) return copyFailed(writing ? "write data to" : "create", dst, copied.status());
  dst = copied.value();
  return Status();
}

// One move attempt, which never replaces a file either; `dst` becomes the
// file's new path.
Status moveOnce(const std::string& src, const std::string& dir, std::string& dst) {
  tlog::info("Moving {} to {}", src, dst);
  auto moved = moveNoReplace(src, dir, baseName(src));
  if (!moved.ok()) {
    tlog::error(kError16MoveAttempt + moved.status().message());
    return moved.status();
  }
  dst = moved.value();
  return Status();
}

// Moves or copies the file into the processing path; returns the path the
// file is then read from.
std::string intoProcessing(const TandrelConfigFileMode& files, const std::string& path) {
  const std::string& dir = *files.ProcessingPath;
  const std::string wanted = joinPath(dir, baseName(path));
  const bool copy = files.ProcessingCopy.value_or(false);
  std::string dst;
  Status st = retry(25, 50ms, 1, [&] {
    dst = wanted;
    return copy ? copyOnce(path, dir, dst) : moveOnce(path, dir, dst);
  });
  if (!st.ok()) {
    tlog::error(kError16MoveOrCopy, st.message(), path, wanted);
    return path;
  }
  if (dst != wanted) tlog::info("{} is taken: the file is {}", wanted, dst);
  return dst;
}

void dropDuplicate(const TandrelConfigFileMode& files, const std::string& path) {
  tlog::warning("File matched cache value of another file. Skipping");
  if (files.Keep) return;
  tlog::info("Removing {}", path);
  Status st = removePath(path);
  if (!st.ok()) tlog::error(kError18RemoveFile + st.message());
}

// Takes the event's file into the intake; returns the path it is read
// from, or nothing when the run ends here.
std::optional<std::string> takeFile(WatchRun& run, const NotifyEvent& event, struct stat* status) {
  auto found = statEntry(event.name);
  if (!found) return std::nullopt;
  *status = *found;
  tlog::debug("{} event received for {}", opText(event.op), event.name);
  if (skipEntry(run.state, event.name, *status)) return std::nullopt;
  const TandrelConfigFileMode& files = run.state.files;
  std::string path = event.name;
  if (hasProcessingPath(files)) path = intoProcessing(files, path);
  if (path == event.name || files.ProcessingCopy.value_or(false)) {
    // The file stays in the watched directory: sweeps pass it over until it changes.
    std::lock_guard<std::mutex> lock(run.state.mu);
    run.state.leftInPlace[event.name] = identityOf(*status);
  }
  return path;
}

// Moves or copies the file, reads it and checks its digest: the work item,
// or nothing when the run ends here.
std::optional<WorkerData> intake(WatchRun& run, const NotifyEvent& event) {
  // The lines up to the read go out in one write (a large file's digest
  // takes a while: not beyond).
  std::optional<tlog::Held> held(std::in_place);
  tlog::info("Handling event: {}", eventText(event));
  {
    std::lock_guard<std::mutex> lock(run.mu);
    // A close that came while this expiry waited for its thread may have
    // armed the timer again: this run takes the file, so that expiry goes.
    if (auto it = run.timers.find(event.name); it != run.timers.end()) {
      it->second.stop();
      run.timers.erase(it);
    }
    run.handling.insert(event.name);
  }
  struct stat status {};
  auto path = takeFile(run, event, &status);
  {
    std::lock_guard<std::mutex> lock(run.mu);
    run.handling.erase(event.name);
  }
  if (!path) return std::nullopt;

  FileIdentity read;
  auto content = readEntry(*path, status, kError17ReadFile, &read);
  if (!content) return std::nullopt;
  held.reset();
  auto digest = contentDigest(*content);
  if (!digest.ok()) {
    tlog::error(kError17ReadFile + digest.status().message());
    return std::nullopt;
  }
  if (run.cache.AddToCache(digest.value())) {
    dropDuplicate(run.state.files, *path);
    return std::nullopt;
  }
  WorkerData item = fileItem(run.state, std::move(*content), status, read, *path);
  if (tlog::enabled(tlog::Level::Debug))
    tlog::debug("{} file contents: {}", *path, shownData(item));
  tlog::debug("Notifying http sender about {}", *path);
  return item;
}

}  // namespace

void handleEvent(WatchRun& run, const NotifyEvent& event) {
  if (run.state.stop.stop_requested()) return;
  auto item = intake(run, event);
  if (!item) return;
  queueItem(run.state, std::move(*item));
  run.cache.Clean();
}

}  // namespace tandrel
