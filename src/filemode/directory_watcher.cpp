#include "filemode/directory_watcher.h"

#include <chrono>
#include <memory>
#include <thread>

#include "config/error_texts.h"
#include "filemode/event_text.h"
#include "filemode/handle_event.h"
#include "filemode/own_files.h"
#include "platform/log.h"

namespace {

using namespace std::chrono_literals;

// A burst of writes to one name is handled once, this long after its last event.
constexpr auto kWaitFor = 25ms;

bool qualifies(const WatchRun& run, const NotifyEvent& event) {
  return (event.op & OpWrite) || (run.cfg.Files->AllowCreates && (event.op & OpCreate));
}

// Starts or re-arms the debounce timer of the event's name. The handler
// gets the event that created the timer; it runs on the timer's own
// thread, so the loop never waits for it.
void debounce(const std::shared_ptr<WatchRun>& run, const NotifyEvent& event) {
  std::unique_lock<std::mutex> lock(run->mu);
  auto found = run->timers.find(event.name);
  std::optional<Timer> timer;
  if (found != run->timers.end()) timer = found->second;
  lock.unlock();
  if (!timer) {
    tlog::info("Creating timer");
    timer.emplace([run, event] { handleEvent(*run, event); });
    lock.lock();
    run->timers.emplace(event.name, *timer);
    lock.unlock();
  }
  timer->reset(kWaitFor);
}

void onEvent(const std::shared_ptr<WatchRun>& run, const NotifyEvent& event) {
  if (skipOwnFile(event.name)) return;
  tlog::info("EVENT: {}: true", eventText(event));
  if (!qualifies(*run, event)) {
    tlog::info("Ignoring event {} as it is not WRITE or CREATE", opText(event.op));
    return;
  }
  debounce(run, event);
}

// Ends when the notifier's error queue yields its end mark.
void eventLoop(Notifier& notifier, std::shared_ptr<WatchRun> run) {
  for (;;) {
    auto got = takeEither(notifier.events(), notifier.errors());
    if (got.index() == 0) {
      onEvent(run, std::get<0>(got));
      continue;
    }
    const auto& error = std::get<1>(got);
    if (!error) return;
    tlog::info(kError19Watcher, error->message());
  }
}

}  // namespace

void directoryWatcher(const TandrelConfigNew& cfg, SendChannel& sendChannel) {
  auto created = Notifier::create();
  if (!created.ok()) tlog::fatal(kError15Watcher + created.status().message());
  std::unique_ptr<Notifier> notifier = std::move(created.value());
  auto run = std::make_shared<WatchRun>(cfg, sendChannel);
  std::thread loop(eventLoop, std::ref(*notifier), run);

  tlog::info("Adding directory watcher for {}", cfg.Files->Path);
  Status st = notifier->add(cfg.Files->Path);
  if (!st.ok()) {
    tlog::error(kError20AttachWatcher + st.message());
    std::this_thread::sleep_for(10s);  // the caller tries again
    notifier->close();
  }
  // In normal operation the loop never ends. It ends after a failed watch,
  // when the watched directory was deleted or moved away, or when the
  // notifier can no longer read; the caller then starts afresh.
  loop.join();
  notifier->close();
}
