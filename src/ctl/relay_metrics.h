// The live counters a running relay serves on its metrics endpoint.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/status.h"

namespace tandrel {

struct RelayMetrics {
  long healthStatus = 0;  // of /healthz: 200 while the relay makes progress
  std::string health;     // its answer, trimmed
  // The relay's own samples, "name{labels}" and value, in the order served;
  // histogram buckets left out.
  std::vector<std::pair<std::string, std::string>> samples;
};

// Reads /metrics and /healthz at `address` ("host:port").
Result<RelayMetrics> readRelayMetrics(const std::string& address);

// The relay's samples of a Prometheus text exposition.
std::vector<std::pair<std::string, std::string>> relaySamples(const std::string& exposition);

}  // namespace tandrel
