#include "delivery/cloud.h"

#include "platform/http_client.h"
#include "platform/log.h"

std::optional<std::string> configuredProxy(const TandrelConfigCloud& cloud,
                                           std::string_view announce) {
  if (!cloud.HTTPProxyURL) return std::nullopt;
  tlog::info(announce);
  if (!checkProxyUrl(*cloud.HTTPProxyURL).ok()) {
    tlog::fatal("[ERROR - 10] Unable to use HTTP proxy, the URL is invalid");
  }
  return cloud.HTTPProxyURL;
}
