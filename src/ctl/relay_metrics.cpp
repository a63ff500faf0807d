/*
 * Asks a running relay for /healthz and then /metrics, and picks its own samples out of the
 * exposition. If either request fails its status is returned, so a caller gets both answers or
 * neither.
 */
#include "ctl/relay_metrics.h"

#include <chrono>
#include <sstream>

#include "net/http_client.h"
#include "text/text.h"

namespace tandrel {

namespace {

constexpr size_t kMetricsLimit = size_t{4} << 20;

}  // namespace

std::vector<std::pair<std::string, std::string>> relaySamples(const std::string& exposition) {
  std::vector<std::pair<std::string, std::string>> samples;
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("tandrel_")) continue;
    // Splits at the last space, because label values may contain spaces themselves.
    size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    std::string name = line.substr(0, space);
    if (name.find("_bucket{") != std::string::npos) continue;
    samples.emplace_back(std::move(name), line.substr(space + 1));
  }
  return samples;
}

Result<RelayMetrics> readRelayMetrics(const std::string& address) {
  HttpClientOptions options;
  options.proxy = "";  // the relay's own endpoint, never through a proxy
  options.timeout = std::chrono::seconds(5);
  HttpClient client(options);
  RelayMetrics metrics;
  std::string body;
  auto health = client.get("http://" + address + "/healthz", body, kMetricsLimit);
  if (!health.ok()) return health.status();
  // An HTTP status other than 200 is kept as a finding, not turned into an error, and /metrics is
  // still read.
  metrics.healthStatus = health.value().status;
  metrics.health = std::string(trimUnicodeSpace(body));
  body.clear();
  auto exposition = client.get("http://" + address + "/metrics", body, kMetricsLimit);
  if (!exposition.ok()) return exposition.status();
  metrics.samples = relaySamples(body);
  return metrics;
}

}  // namespace tandrel
