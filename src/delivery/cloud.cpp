#include "delivery/cloud.h"

#include "config/error_texts.h"
#include "platform/http_client.h"
#include "platform/log.h"

std::optional<std::string> configuredProxy(const TandrelConfigCloud& cloud,
                                           std::string_view announce) {
  if (!cloud.HTTPProxyURL) return std::nullopt;
  tlog::info(announce);
  if (!checkProxyUrl(*cloud.HTTPProxyURL).ok()) {
    tlog::fatal(kError10Proxy);
  }
  return cloud.HTTPProxyURL;
}
