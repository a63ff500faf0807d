#include "app/service_notify.h"

#include <systemd/sd-daemon.h>

#include <chrono>
#include <ctime>

#include "base/log.h"
#include "base/stop.h"
#include "base/thread_name.h"
#include "base/time_scale.h"
#include "delivery/status_text.h"
#include "text/timefmt.h"

namespace tandrel {

namespace {

const char* cloudText(CloudSeen seen) {
  switch (seen) {
    case CloudSeen::Answering: return "cloud reachable";
    case CloudSeen::Silent: return "cloud unreachable";
    case CloudSeen::NotYet: break;
  }
  return "cloud not reached yet";
}

// Often enough for `systemctl status` to be current, and at least twice
// within the unit's WatchdogSec.
std::chrono::microseconds notifyPeriod() {
  std::chrono::microseconds period = std::chrono::seconds(2);
  uint64_t watchdog = 0;
  // The watchdog limit is in microseconds. A limit of 3 s gives a period of 1.5 s; one of 30 s
  // keeps the 2 s.
  if (sd_watchdog_enabled(0, &watchdog) > 0 &&
      watchdog / 2 < static_cast<uint64_t>(period.count())) {
    period = std::chrono::microseconds(watchdog / 2);
  }
  return period;
}

}  // namespace

std::string statusLine(RelayMode which, const RunningMode& mode, const RelayProgress& progress,
                       const Status& moving, int64_t now) {
  std::string line = std::string(modeName(which)) + " mode: " + grouped(progress.delivered.load()) +
                     " delivered, " + grouped(static_cast<uint64_t>(mode.waiting(progress))) +
                     " waiting, " + mode.statusPart(now) +
                     agoText("delivery", progress.lastDelivery.load(), now) + ", " +
                     cloudText(progress.cloud.load());
  if (!moving.ok()) line += "; stuck: " + moving.message();
  if (Status safe = stateCheck(progress); !safe.ok()) {
    line += "; state directory: " + safe.message();
  }
  return line;
}

void serviceNotifier(RelayMode which, const RunningMode& mode, const RelayProgress& progress,
                     Latch& ready, std::stop_token stop) {
  nameThisThread("notify");
  const auto limit = scaledPause(kReadyLimit);
  if (!ready.waitFor(stop, limit)) {
    if (stop.stop_requested()) {
      sd_notify(0, "STOPPING=1");
      return;
    }
    tlog::warning("{} mode is not ready after {}: telling systemd that the relay has started",
                  modeName(which), formatDuration(limit.count()));
  }
  const auto period = notifyPeriod();
  std::string first = "READY=1\n";
  do {
    Status moving = progressCheck(progress, std::chrono::steady_clock::now());
    std::string message =
        first + "STATUS=" + statusLine(which, mode, progress, moving, time(nullptr));
    if (moving.ok()) message += "\nWATCHDOG=1";
    sd_notify(0, message.c_str());
    first.clear();
  } while (pauseUnlessStopped(stop, period));
  sd_notify(0, "STOPPING=1");
}

void notifyStartFailure(std::string_view line) {
  std::string message = "STATUS=";
  message += line;
  sd_notify(0, message.c_str());
  sd_notify_barrier(0, std::chrono::microseconds(std::chrono::seconds(5)).count());
}

}  // namespace tandrel
