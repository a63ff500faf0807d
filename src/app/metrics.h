// The relay's metrics in the Prometheus text format on /metrics, and
// /healthz (200 while the relay makes progress, 503 with the reason
// otherwise), served by prometheus-cpp's exposer. Off unless the
// environment variable TANDREL_METRICS_LISTEN names where to listen.
#pragma once

#include <memory>
#include <string>

#include "base/status.h"
#include "config/mode.h"
#include "delivery/mode_host.h"
#include "delivery/progress.h"

namespace tandrel {

class MetricsEndpoint;

struct MetricsEndpointDeleter {
  void operator()(MetricsEndpoint* endpoint) const;
};
using MetricsServer = std::unique_ptr<MetricsEndpoint, MetricsEndpointDeleter>;

// Serves the metrics of `progress` and those `mode` adds at `address` until
// the result goes; `which` names the mode in the labels. The error says why
// nothing listens.
Result<MetricsServer> serveMetrics(const std::string& address, RelayMode which,
                                   const RunningMode& mode, const RelayProgress& progress);

}  // namespace tandrel
