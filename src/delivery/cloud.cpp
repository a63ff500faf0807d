#include "delivery/cloud.h"

#include "platform/http_client.h"
#include "platform/log.h"

std::string maskToken(std::string_view text, std::string_view token) {
  std::string out(text);
  if (token.empty()) return out;
  for (size_t pos = out.find(token); pos != std::string::npos; pos = out.find(token, pos + 4)) {
    out.replace(pos, token.size(), "****");
  }
  return out;
}

std::optional<std::string> configuredProxy(const TandrelConfigCloud& cloud,
                                           std::string_view announce) {
  if (!cloud.HTTPProxyURL) return std::nullopt;
  tlog::info(announce);
  if (!checkProxyUrl(*cloud.HTTPProxyURL).ok()) {
    tlog::fatal("[ERROR - 10] Unable to use HTTP proxy, the URL is invalid");
  }
  return cloud.HTTPProxyURL;
}
