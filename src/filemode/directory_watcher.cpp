#include "filemode/directory_watcher.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stop_token>
#include <unordered_set>
#include <vector>

#include "base/log.h"
#include "base/stop.h"
#include "base/thread_name.h"
#include "base/time_scale.h"
#include "config/error_texts.h"
#include "filemode/event_text.h"
#include "filemode/handle_event.h"
#include "filemode/own_files.h"
#include "files/files.h"
#include "files/paths.h"

namespace tandrel {

namespace {

using namespace std::chrono_literals;

// A burst of writes to one name is handled once, this long after its last
// event, and only once its writer has closed the file.
constexpr auto kWaitFor = 25ms;
// A safety net for whatever else slips past the events.
constexpr auto kSweepEvery = 5min;

bool qualifies(const WatchRun& run, const NotifyEvent& event) {
  return (event.op & OpWrite) || (run.state.files.AllowCreates && (event.op & OpCreate));
}

// A timer that expires while the file is still open for writing waits
// another round: a writer that pauses between writes is not cut short.
// Otherwise the file goes to the intake, which takes the files one by one.
void expire(const std::shared_ptr<WatchRun>& run, const NotifyEvent& event) {
  std::optional<Timer> again;
  {
    std::lock_guard<std::mutex> lock(run->mu);
    if (run->closed) return;
    if (run->writing.count(event.name)) {
      if (auto it = run->timers.find(event.name); it != run->timers.end()) again = it->second;
    }
    if (!again) ++run->handlers;
  }
  if (again) {
    again->reset(kWaitFor);
    return;
  }
  if (queueForIntake(run->state, QuietFile{run, event})) return;
  // The relay stops: the file stays where it is.
  std::lock_guard<std::mutex> lock(run->mu);
  --run->handlers;
  run->handlerEnded.notify_all();
}

// The name's debounce timer, made if it has none; the caller holds run->mu.
// The intake gets the event that created the timer; its expiry only queues
// it (a quick callback), so neither the loop nor the timers wait for the
// intake.
std::pair<Timer, bool> timerOf(const std::shared_ptr<WatchRun>& run, const NotifyEvent& event) {
  auto [it, inserted] = run->timers.try_emplace(
      event.name, [run, event] { expire(run, event); }, Timer::Runs::Quick);
  return {it->second, inserted};
}

void arm(Timer& timer, bool created) {
  if (created) tlog::info("Creating timer");
  timer.reset(kWaitFor);
}

// Starts or re-arms the debounce timer of the event's name.
void debounce(const std::shared_ptr<WatchRun>& run, const NotifyEvent& event) {
  std::unique_lock<std::mutex> lock(run->mu);
  auto [timer, created] = timerOf(run, event);
  lock.unlock();
  arm(timer, created);
}

// Which names are open for writing, as far as the events tell.
void trackWriters(WatchRun& run, const NotifyEvent& event) {
  std::lock_guard<std::mutex> lock(run.mu);
  if (event.op & OpWrite) run.writing.insert(event.name);
  if (event.op & (OpCloseWrite | OpRemove | OpRename)) run.writing.erase(event.name);
}

// Whether a sweep takes the file at `path`. Left alone: anything but a
// regular file (a symbolic link is named once), an empty file unless
// AllowCreates, a file with a timer or being taken or under way, and a file
// left in place by the intake as it then was. The caller holds run->mu.
bool sweepTakes(WatchRun& run, const std::string& path) {
  if (run.timers.count(path) || run.handling.count(path)) return false;
  auto status = statLink(path);
  if (!status.ok() || namedLink(run.state, path, status.value())) return false;
  if (!S_ISREG(status.value().st_mode)) return false;
  if (status.value().st_size == 0 && !run.state.files.AllowCreates) return false;
  if (skipOwnFile(run.state.own, path)) return false;
  std::lock_guard<std::mutex> lock(run.state.mu);
  if (run.state.inFlight.count(path)) return false;
  auto left = run.state.leftInPlace.find(path);
  return left == run.state.leftInPlace.end() || left->second != identityOf(status.value());
}

// Takes, through the debounce and the intake, the files of the watched
// directory that no event brought. The look at a file and its new timer
// are one step under run->mu, so a handler that takes the file meanwhile
// never leaves a second timer behind for it.
void sweep(const std::shared_ptr<WatchRun>& run) {
  const std::string dir = cleanPath(run->state.files.Path);
  tlog::debug("Sweeping {}", dir);
  auto names = listDirectory(dir);
  if (!names.ok()) {
    tlog::error(kError07ScanDirectory + names.status().message());
    return;
  }
  std::unordered_set<std::string> present;
  for (const auto& name : names.value()) {
    std::string path = joinPath(dir, name);
    present.insert(path);
    std::unique_lock<std::mutex> lock(run->mu);
    if (!sweepTakes(*run, path)) continue;
    auto [timer, created] = timerOf(run, NotifyEvent{path, OpCreate, ""});
    lock.unlock();
    tlog::info("{} was found by a sweep of the watched directory", path);
    arm(timer, created);
  }
  FileModeState& state = run->state;
  std::lock_guard<std::mutex> lock(state.mu);
  const auto gone = [&](const auto& entry) { return !present.count(entry.first); };
  std::erase_if(state.leftInPlace, gone);
  std::erase_if(state.linksNamed, gone);
}

void onEvent(const std::shared_ptr<WatchRun>& run, const NotifyEvent& event) {
  if (skipOwnFile(run->state.own, event.name)) return;
  tlog::info("EVENT: {}: true", eventText(event));
  trackWriters(*run, event);
  if (event.op == OpCloseWrite) {
    // One writer's close, not necessarily the last (a child process may
    // share the file): the file must still be quiet for a while.
    std::optional<Timer> pending;
    {
      std::lock_guard<std::mutex> lock(run->mu);
      if (auto it = run->timers.find(event.name); it != run->timers.end()) pending = it->second;
    }
    if (pending) pending->reset(kWaitFor);
    return;
  }
  if (!qualifies(*run, event)) {
    tlog::info("Ignoring event {} as it is not WRITE or CREATE", opText(event.op));
    return;
  }
  debounce(run, event);
}

// The lines of the events read at once go out in one write; at most this
// many in one, so the lines are never held long.
constexpr size_t kEventsPerWrite = 64;

void onEvents(const std::shared_ptr<WatchRun>& run, const std::vector<NotifyEvent>& events) {
  for (size_t from = 0; from < events.size(); from += kEventsPerWrite) {
    tlog::Held held;
    for (size_t i = from; i < std::min(events.size(), from + kEventsPerWrite); ++i) {
      onEvent(run, events[i]);
    }
  }
}

// Reads and handles the events on this thread: none waits for a hand-over.
// Ends when the notifier does.
void eventLoop(Notifier& notifier, std::shared_ptr<WatchRun> run) {
  nameThisThread("file-events");
  for (;;) {
    NotifyBatch batch = notifier.read();
    onEvents(run, batch.events);
    for (const Status& error : batch.errors) {
      tlog::info(kError19Watcher, error.message());
      if (!Notifier::lostEvents(error)) continue;
      // Closes may be among the lost events: judge the files afresh.
      {
        std::lock_guard<std::mutex> lock(run->mu);
        run->writing.clear();
      }
      sweep(run);
    }
    if (batch.ended) return;
  }
}

// A watched directory that was deleted and made again has lost a
// processing directory inside it.
void prepareProcessingAgain(const TandrelConfigFileMode& files) {
  if (!hasProcessingPath(files) || statPath(*files.ProcessingPath).ok()) return;
  tlog::info("Creating directory: {}", *files.ProcessingPath);
  Status st = makeDirectories(*files.ProcessingPath, 0777);
  if (!st.ok()) tlog::error(kError06ProcessingPath + st.message());
}

// The run's pending timers go, the intake passes over the run's files it
// has not begun, and finishes the one under way: nothing of the run touches
// the mode's state any more. The timers hold the run,
// which holds them: dropping them also lets the run go.
void closeRun(WatchRun& run) {
  std::unique_lock<std::mutex> lock(run.mu);
  run.closed = true;
  for (auto& [name, timer] : run.timers) timer.stop();
  run.timers.clear();
  run.handlerEnded.wait(lock, [&] { return run.handlers == 0; });
}

}  // namespace

Status directoryWatcher(FileModeState& state) {
  const TandrelConfigFileMode& files = state.files;
  auto created = Notifier::create();
  if (!created.ok()) return Status::Error(kError15Watcher + created.status().message());
  std::unique_ptr<Notifier> notifier = std::move(created.value());
  auto run = std::make_shared<WatchRun>(state);
  Channel<bool> loopEnded(1);
  ThreadGroup loop;  // after what its thread uses: it ends first
  loop.start([&](std::stop_token) {
    eventLoop(*notifier, run);
    loopEnded.put(true);
  });
  std::stop_callback closeAtStop(state.stop, [&] { notifier->close(); });

  tlog::info("Adding directory watcher for {}", files.Path);
  Status st = notifier->add(files.Path, true);
  if (st.ok()) {
    // From here on every file written is seen: the relay does its job.
    if (state.ready) state.ready->set();
    prepareProcessingAgain(files);
    // Files written before the watch was attached brought no event. Between
    // two sweeps the watch waits for events, which is progress.
    const auto every = scaledPause(kSweepEvery);
    do {
      sweep(run);
      cycleCompleted(*state.relayProgress, 2 * every);
    } while (!loopEnded.takeFor(every));
  } else {
    tlog::error(kError20AttachWatcher + st.message());
    pauseUnlessStopped(state.stop, 10s);  // the caller tries again
    notifier->close();
    loopEnded.take();
  }
  // In normal operation the loop never ends. It ends after a failed watch,
  // when the watched directory was deleted or moved away, when the
  // notifier can no longer read, or when the relay stops; the caller then
  // starts afresh.
  closeRun(*run);
  return Status();
}

}  // namespace tandrel
