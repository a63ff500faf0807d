#include "app/relay.h"

#include <cstdlib>

#include "app/exit.h"
#include "app/modes.h"
#include "app/service_notify.h"
#include "base/log.h"
#include "config/mode.h"
#include "delivery/heartbeat.h"
#include "delivery/http_send.h"
#include "net/host_port.h"

namespace tandrel {

Status startRelay(Relay& relay) {
  const TandrelConfigNew& cfg = relay.cfg;
  // Validation admits only the modes of the registry.
  const RelayMode which = *relayMode(cfg.Mode);
  relay.mode = findMode(which).make();
  const RunningMode& mode = *relay.mode;
  if (auto address = metricsAddress(std::getenv("TANDREL_METRICS_LISTEN"))) {
    auto served = serveMetrics(*address, which, mode, relay.progress);
    if (!served.ok()) return served.status();
    relay.metrics = std::move(served.value());
    tlog::info("Serving metrics on http://{}/metrics", *address);
  }
  for (SendProgress& own : relay.progress.senders) {
    relay.threads.start([&relay, &own, abandon = relay.abandon.get_token()](std::stop_token stop) {
      sendWorker(relay.sendChannel, relay.cfg.Cloud, relay.progress, own, stop, abandon);
    });
  }
  relay.threads.start(
      [&relay](std::stop_token stop) { heartbeatWorker(relay.cfg.Cloud, relay.progress, stop); });

  Status started = relay.mode->start(
      cfg, ModeHost{relay.sendChannel, relay.progress, relay.threads, endRelay, relay.modeReady});
  if (!started.ok()) return started;
  if (!mode.nothingToRun) {
    relay.threads.start([&relay, which, &mode](std::stop_token stop) {
      serviceNotifier(which, mode, relay.progress, relay.modeReady, stop);
    });
  }
  return Status();
}

bool stopRelay(Relay& relay, std::chrono::nanoseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  relay.threads.requestStop();
  if (relay.threads.waitUntil(deadline)) return true;
  // Reached only when the limit has passed. The send workers hold this second token beside the
  // ordinary stop; false tells the caller that threads may still be running.
  relay.abandon.request_stop();
  return false;
}

}  // namespace tandrel
