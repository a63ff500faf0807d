#include "delivery/cloud.h"

#include "base/log.h"
#include "config/error_texts.h"
#include "net/http_client.h"
#include "text/url.h"

namespace tandrel {

Endpoint deliveryEndpoint(const TandrelConfigCloud& cloud) {
  return endpointNamed(cloud.Endpoint).value_or(Endpoint::Dispatch);
}

// No proxy counts as ok. The announcement is logged only when the check fails, just ahead of the
// error.
Status checkProxy(const TandrelConfigCloud& cloud, std::string_view announce) {
  if (!cloud.HTTPProxyURL || checkProxyUrl(*cloud.HTTPProxyURL).ok()) return Status();
  tlog::info(announce);
  return Status::Error(kError10Proxy);
}

// Hands the proxy URL back without checking it; checkProxy does that.
std::optional<std::string> configuredProxy(const TandrelConfigCloud& cloud,
                                           std::string_view announce) {
  if (!cloud.HTTPProxyURL) return std::nullopt;
  tlog::info(announce);
  return cloud.HTTPProxyURL;
}

// Without a DestinationId the path ends in "dispatch/", directly before the query.
std::string dispatchUrl(const TandrelConfigCloud& cloud) {
  return fmt::format("https://{}/api/2.2/dispatch/{}?providerToken={}", cloud.Server,
                     cloud.DestinationId.value_or(""), cloud.ProviderToken);
}

std::string avlUrl(const TandrelConfigCloud& cloud) {
  return fmt::format("https://{}/api/2.2/external/avl/{}", cloud.Server, cloud.ProviderToken);
}

std::string heartbeatUrl(const TandrelConfigCloud& cloud) {
  return fmt::format("https://{}/api/2.2/services/tandrel/{}", cloud.Server, cloud.ProviderToken);
}

std::string ackWebSocketUrl(std::string_view server, std::string_view token) {
  return "wss://" + std::string(server) + "/api/2.2/ws?apiKey=" + formEncode(token) +
         "&varnelType=internal";
}

}  // namespace tandrel
