// The relay's metrics in the Prometheus text format on /metrics, and
// /healthz (200 while the relay makes progress, 503 with the reason
// otherwise), served by prometheus-cpp's exposer. Off unless the
// environment variable TANDREL_METRICS_LISTEN names where to listen.
#pragma once

#include <memory>
#include <string>

#include "base/status.h"
#include "config/mode.h"
#include "delivery/progress.h"

namespace tandrel {

class MetricsEndpoint;

struct MetricsEndpointDeleter {
  void operator()(MetricsEndpoint* endpoint) const;
};
using MetricsServer = std::unique_ptr<MetricsEndpoint, MetricsEndpointDeleter>;

// Serves the metrics of `progress` at `address` until the result goes;
// `mode` labels the deliveries and tells which figures it has. The error says why nothing listens.
Result<MetricsServer> serveMetrics(const std::string& address, RelayMode mode,
                                   const RelayProgress& progress);

}  // namespace tandrel
