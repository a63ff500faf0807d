#include "filemode/handle_event.h"

#include <atomic>

#include "base/log.h"
#include "base/stop.h"
#include "base/thread_name.h"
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
  dst = std::move(moved.value());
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

// On the send worker that took the file at `item.Path`: reads it and checks
// its digest, and makes the item whole; false when it is not sent.
bool readAndCheck(WatchRun& run, const struct stat& status, WorkerData& item) {
  const std::string path = std::move(item.Path);
  FileIdentity read;
  auto content = readEntry(path, status, kError17ReadFile, &read);
  if (!content) {
    notSent(run.state, path);
    return false;
  }
  auto digest = contentDigest(*content);
  if (!digest.ok()) {
    tlog::error(kError17ReadFile + digest.status().message());
    notSent(run.state, path);
    return false;
  }
  if (run.cache.AddToCache(digest.value())) {
    dropDuplicate(run.state.files, path);
    notSent(run.state, path);
    return false;
  }
  run.cache.Clean();
  item = fileItem(run.state, std::move(*content), status, read, path);
  if (tlog::enabled(tlog::Level::Debug)) tlog::debug("{} file contents: {}", path, shownData(item));
  tlog::debug("Notifying http sender about {}", path);
  return true;
}

// Moves or copies the file: the item that a send worker reads and checks,
// or nothing when the run ends here.
std::optional<WorkerData> intake(const std::shared_ptr<WatchRun>& run, const NotifyEvent& event) {
  // The lines of the move go out in one write.
  tlog::Held held;
  tlog::info("Handling event: {}", eventText(event));
  {
    std::lock_guard<std::mutex> lock(run->mu);
    // A close that came while the file waited for the intake may have armed
    // the timer again: this intake takes the file, so that expiry goes.
    if (auto it = run->timers.find(event.name); it != run->timers.end()) {
      it->second.stop();
      run->timers.erase(it);
    }
    run->handling.insert(event.name);
  }
  struct stat status {};
  auto path = takeFile(*run, event, &status);
  {
    std::lock_guard<std::mutex> lock(run->mu);
    run->handling.erase(event.name);
  }
  if (!path) return std::nullopt;
  WorkerData item;
  item.Path = *path;
  item.Prepare = [run, status](WorkerData& item) { return readAndCheck(*run, status, item); };
  return item;
}

// Files taken into the processing path and not yet handed to a send
// worker, at most: beyond that a backlog waits where it is. While no worker
// is free, files keep leaving the watched directory, so a writer that uses
// one name again does not write over a file not yet taken.
constexpr size_t kTakenAhead = 8;

// The files taken while no send worker was free, handed over in the order
// they were taken by a thread of their own, so the intake goes on meanwhile.
struct HandOver {
  Channel<WorkerData> taken{kTakenAhead};
  std::atomic<size_t> waiting{0};  // in `taken` or being handed over
};

void handOverLoop(FileModeState& state, HandOver& handOver, std::stop_token ended) {
  nameThisThread("hand-over");
  while (auto item = handOver.taken.take(ended)) {
    queueItem(state, std::move(*item));
    handOver.waiting.fetch_sub(1);
  }
}

// To a free send worker at once, unless files taken earlier still wait.
void handOverFile(FileModeState& state, HandOver& handOver, WorkerData item) {
  if (handOver.waiting.load() == 0 && queueItemNow(state, item)) return;
  handOver.waiting.fetch_add(1);
  // Handed back: the relay stops, and the file stays where it is.
  if (handOver.taken.put(std::move(item), state.stop)) handOver.waiting.fetch_sub(1);
}

// Takes one quiet file, unless its watch run has ended or the relay stops.
void takeQuiet(const QuietFile& quiet, HandOver& handOver) {
  WatchRun& run = *quiet.run;
  bool closed;
  {
    std::lock_guard<std::mutex> lock(run.mu);
    closed = run.closed;
  }
  if (!closed && !run.state.stop.stop_requested()) {
    if (auto item = intake(quiet.run, quiet.event)) {
      handOverFile(run.state, handOver, std::move(*item));
    }
  }
  std::lock_guard<std::mutex> lock(run.mu);
  --run.handlers;
  run.handlerEnded.notify_all();
}

void runJob(FileModeState& state, HandOver& handOver, const IntakeJob& job) {
  if (const auto* quiet = std::get_if<QuietFile>(&job)) {
    takeQuiet(*quiet, handOver);
  } else {
    settleDelivered(state, std::get<DeliveredFile>(job));
  }
}

}  // namespace

void intakeLoop(FileModeState& state) {
  nameThisThread("intake");
  HandOver handOver;
  ThreadGroup handing;  // after what its thread uses: it ends first
  handing.start([&](std::stop_token ended) { handOverLoop(state, handOver, ended); });
  while (auto job = state.intake.take(state.stop)) runJob(state, handOver, *job);
  {
    std::lock_guard<std::mutex> lock(state.mu);
    state.intakeRuns = false;
  }
  // What was queued before: quiet files stay where they are (takeQuiet
  // passes them over once the relay stops), delivered files are settled.
  while (auto job = state.intake.tryTake()) runJob(state, handOver, *job);
}

}  // namespace tandrel
