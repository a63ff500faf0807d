#include "delivery/cloud.h"

#include "config/error_texts.h"
#include "platform/http_client.h"
#include "platform/log.h"

namespace tandrel {

Status checkProxy(const TandrelConfigCloud& cloud, std::string_view announce) {
  if (!cloud.HTTPProxyURL || checkProxyUrl(*cloud.HTTPProxyURL).ok()) return Status();
  tlog::info(announce);
  return Status::Error(kError10Proxy);
}

std::optional<std::string> configuredProxy(const TandrelConfigCloud& cloud,
                                           std::string_view announce) {
  if (!cloud.HTTPProxyURL) return std::nullopt;
  tlog::info(announce);
  return cloud.HTTPProxyURL;
}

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

namespace {

// application/x-www-form-urlencoded: letters, digits and -_.~ stay, a space
// becomes "+", every other byte "%XX".
std::string formEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string ackWebSocketUrl(std::string_view server, std::string_view token) {
  return "wss://" + std::string(server) + "/api/2.2/ws?apiKey=" + formEncode(token) +
         "&varnelType=internal";
}

}  // namespace tandrel
