#include "app/relay.h"

#include "app/exit.h"
#include "app/modes.h"
#include "delivery/heartbeat.h"
#include "delivery/http_send.h"

namespace tandrel {

Status startRelay(Relay& relay) {
  const TandrelConfigNew& cfg = relay.cfg;
  for (int64_t w = 1; w <= cfg.Workers; ++w) {
    relay.threads.start([&relay, abandon = relay.abandon.get_token()](std::stop_token stop) {
      sendWorker(relay.sendChannel, relay.cfg.Cloud, stop, abandon);
    });
  }
  relay.threads.start([&cfg](std::stop_token stop) { heartbeatWorker(cfg.Cloud, stop); });

  // Validation admits only the modes of the registry, and each has its row.
  auto started = findMode(*relayMode(cfg.Mode))
                     .start(cfg, ModeHost{relay.sendChannel, relay.threads, endRelay});
  if (!started.ok()) return started.status();
  relay.mode = std::move(started.value());
  return Status();
}

bool stopRelay(Relay& relay, std::chrono::nanoseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  relay.threads.requestStop();
  if (relay.threads.waitUntil(deadline)) return true;
  relay.abandon.request_stop();
  return false;
}

}  // namespace tandrel
