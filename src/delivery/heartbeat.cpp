#include "delivery/heartbeat.h"

#include <chrono>
#include <ctime>
#include <string>

#include "base/log.h"
#include "base/stop.h"
#include "base/thread_name.h"
#include "config/error_texts.h"
#include "delivery/cloud.h"
#include "net/http_client.h"

namespace tandrel {

// Always verified, whatever Cloud.IgnoreSSLErrors says; without a configured
// proxy the proxy environment variables decide.
HttpClientOptions heartbeatOptions(const TandrelConfigCloud& c) {
  HttpClientOptions o;
  // The request is not given the stop token, so this limit bounds how long a silent service can
  // hold up a stop.
  o.timeout = std::chrono::seconds(5);
  o.followRedirects = true;
  o.proxy = configuredProxy(c, "Using provided HTTP proxy for heartbeats");
  return o;
}

Result<HttpAnswer> sendHeartbeat(HttpClient& client, const TandrelConfigCloud& c) {
  return client.request("PUT", heartbeatUrl(c), "", {});
}

Status checkHeartbeatUrl(const TandrelConfigCloud& c) {
  Status st = checkUrl(heartbeatUrl(c));
  if (st.ok()) return st;
  return Status::Error(kError15HeartbeatClient + tlog::maskSecret(st.message(), c.ProviderToken));
}

void heartbeatWorker(const TandrelConfigCloud& c, RelayProgress& progress, std::stop_token stop) {
  nameThisThread("heartbeat");
  HttpClient client(heartbeatOptions(c));
  bool skipping = false;
  do {
    // A heartbeat sent while the relay is stuck would report a failure as
    // health.
    Status moving = progressCheck(progress, std::chrono::steady_clock::now());
    if (!moving.ok()) {
      if (!skipping) tlog::warning("Skipping heartbeats while {}", moving.message());
      skipping = true;
      continue;
    }
    if (skipping) tlog::info("Resuming heartbeats: the relay makes progress again");
    skipping = false;
    auto sent = sendHeartbeat(client, c);
    progress.cloud.store(sent.ok() ? CloudSeen::Answering : CloudSeen::Silent);
    if (sent.ok()) {
      if (sent.value().status / 100 == 2)
        progress.lastHeartbeat.store(static_cast<int64_t>(time(nullptr)));
      tlog::info("Sent heartbeat to API");
    } else {
      tlog::info(kError16Heartbeat + tlog::maskSecret(sent.status().message(), c.ProviderToken));
    }
  } while (pauseUnlessStopped(stop, std::chrono::seconds(10)));
}

}  // namespace tandrel
